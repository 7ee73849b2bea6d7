#include "panels/ScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace kv {

namespace {

constexpr char kScrollWrapped[] = "kvScreenFitWrapped";
constexpr char kFitting[] = "kvScreenFitBusy";
constexpr char kFittedWithFrame[] = "kvScreenFitFramed";
// Room for the decorations of a window manager that has not framed the window yet.
constexpr int kUnknownFrameWidth = 8;
constexpr int kUnknownFrameHeight = 32;

bool frameKnown(const QWidget* window) {
    return !(window->frameGeometry().size() - window->geometry().size()).isEmpty();
}

bool watched(const QWidget* widget) {
    // The main window places itself per user before it is shown; here only its
    // decorations, once known, are kept on the screen too.
    if (!widget->isWindow() || (qobject_cast<const QMainWindow*>(widget) && !frameKnown(widget)))
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return true;
    default:
        return false; // menus, tool tips, pop-ups and the desktop
    }
}

// Moves the window's own layout into a scroll area that then fills the window.
void wrapInScrollArea(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout || window->property(kScrollWrapped).toBool() || qobject_cast<QMainWindow*>(window))
        return;
    window->setProperty(kScrollWrapped, true);
    const QMargins margins = layout->contentsMargins();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("kvScreenFitContent"));
    content->setLayout(layout); // takes the layout and its widgets from the window
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("kvScreenFitScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    layout->setContentsMargins(margins);
}

class ScreenFitWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move) && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            // An alert wraps its text and sizes itself only in its own show handler, after this
            // filter: on show its text is still one long line. The resize that follows is fitted.
            if (type == QEvent::Show && qobject_cast<QMessageBox*>(widget))
                return QObject::eventFilter(object, event);
            // A move is the window's own business, except the one that comes with its frame:
            // the window manager has framed it, and the estimate gives way to the real frame.
            if (type == QEvent::Move && (!widget->isWindow() || widget->property(kFittedWithFrame).toBool() ||
                                         !frameKnown(widget)))
                return QObject::eventFilter(object, event);
            if (watched(widget) && widget->isVisible() && !widget->property(kFitting).toBool())
                fitWindowToScreen(widget);
        }
        return QObject::eventFilter(object, event);
    }
};

QPointer<ScreenFitWatch> gWatch;

} // namespace

void installScreenFit() {
    if (gWatch || !qApp)
        return;
    gWatch = new ScreenFitWatch(qApp);
    qApp->installEventFilter(gWatch);
}

QSize frameExtraOf(const QWidget* window) {
    if (window->isVisible() && frameKnown(window))
        return window->frameGeometry().size() - window->geometry().size();
    // Platforms without a window manager never frame a window.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {0, 0};
    return {kUnknownFrameWidth, kUnknownFrameHeight};
}

QSize screenRoomFor(const QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return screen->availableGeometry().size() - frameExtraOf(window);
}

void fitWindowToScreen(QWidget* window) {
    const QSize room = screenRoomFor(window);
    if (room.isEmpty())
        return;
    window->setProperty(kFitting, true);
    if (frameKnown(window))
        window->setProperty(kFittedWithFrame, true);
    const QSize needed = window->minimumSizeHint().expandedTo(window->minimumSize());
    if (needed.width() > room.width() || needed.height() > room.height()) {
        wrapInScrollArea(window);
        // A minimum set on the window itself would keep it too large.
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    }
    const QSize size = window->size().boundedTo(room);
    if (size != window->size())
        window->resize(size);
    // Inside the available area, decorations included.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint place = frame.topLeft();
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
    place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    if (place != frame.topLeft())
        window->move(place);
    window->setProperty(kFitting, false);
}

} // namespace kv
