#pragma once
// The record detail card: a header with the record's icon and title, a light
// rounded body holding the field table and a dark notes panel, drawn with
// QPainter. Clicks are handed on as signals (copy, open the editor, the
// record menu, the attachment menu); the card decides nothing about records.
#include "panels/records/DetailCardModel.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QContextMenuEvent;
class QMenu;

namespace kv {

class MVTextTable;

class MVDetailsView : public QWidget {
    Q_OBJECT
public:
    explicit MVDetailsView(QWidget* parent = nullptr);

    // Shows a record: its rows, icon and list index.
    void setDetailInfo(const DetailCardModel& model, const QImage& headerImage, int itemIndex);
    // No record: empty title, index -1, no rows, no icon.
    void resetDetailInfo();
    int itemIndex() const { return mItemIndex; }
    const DetailCardModel& detailInfo() const { return mModel; }
    QString headerTitle() const { return mModel.title(); }
    void setTableFont(const QFont& font);
    // The colour around the card's panels: the user's list colour (black when none is set).
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return mBackgroundColor; }
    MVTextTable* table() const { return mInfoView; }

    // Fits the card to the scroll area around it and scrolls to the top.
    void scrollToOrigin();
    double bodyHeight() const;
    QRect titleRect() const;

    // Pops the attachment menu up where the attachment icon was clicked.
    void setAttachmentMenu(QMenu* menu);
    QPoint attachmentMenuOrigin() const { return mAttachmentOrigin; }

    // Printing: the card's height for a page width, and the card drawn there.
    int printHeight(int pageWidth);
    void drawForPrint(QPainter& painter, int pageWidth);

    void setLinkOpener(std::function<void(const QString& url)> opener);

    // The delegate's record menu for a right click on the card.
    using MenuProvider = std::function<QMenu*(MVDetailsView* card, QContextMenuEvent* event)>;
    void setMenuProvider(MenuProvider provider) { mMenuProvider = std::move(provider); }
    // The provider's menu while the card shows a record; none without a record or a provider.
    QMenu* menuForEvent(QContextMenuEvent* event);

signals:
    void copyRequested(const QString& text, bool secret);
    void editRequested(int itemIndex);
    void attachmentMenuRequested(int itemIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void layoutTable();
    int notesPanelHeight() const;
    int contentHeight() const; // the card's height for its rows, notes and panels
    void drawCard(QPainter& painter, int width, int height, bool onScreen);

    DetailCardModel mModel;
    QImage mHeaderImage;
    int mItemIndex = -1;
    MVTextTable* mInfoView = nullptr;
    QFont mTitleFont;
    QColor mBackgroundColor = Qt::black;
    bool mIsTextArea = false;
    bool mChangeCopyRectColor = false;
    QPoint mAttachmentOrigin;
    std::function<void(const QString&)> mOpenLink;
    MenuProvider mMenuProvider;
};

} // namespace kv
