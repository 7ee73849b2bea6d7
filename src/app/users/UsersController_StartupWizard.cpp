// The first-run wizard, a plain window of three steps (welcome,
// a phone sync over the local network, finish) whose Finish switches to the
// user the sync brought in.
#include "app/users/UsersController.h"
#include "app/MVController.h"
#include "app/MVRunAlertPanel.h"
#include "app/users/StartupWizardSteps.h"
#include "app/sync/SyncController.h"
#include "panels/views/OptionsSettings.h"
#include "panels/users/WizardStepList.h"
#include "platform/Localization.h"
#include "platform/NetworkAddress.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Builds and drives a setup window of three pages, whose current state is held by a
// StartupWizardSteps object. The window is built once and only hidden between runs, while the step
// object is replaced on each run. Next, Back and a finished sync change the step object first and
// then call showWizardStep(), which copies its state to the pages and buttons. Finishing closes
// the window, stores that setup is done, switches to the synced user and may open the merge panel.
// Widgets are found again by object name, so a name set while building must match its later
// lookup.
constexpr char kDatabaseHasMergedKey[] = "DatabaseHasMerged";

// Plain text format keeps a user name that contains markup characters from being rendered as
// markup. A name is passed only for labels that are looked up again later.
QLabel* wizardLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLabel* wizardTitle(const QString& text, QWidget* parent) {
    QLabel* label = wizardLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // A 10 point default font becomes 13 points here.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

// Return and Enter in the wizard press the focused button, else Next (Finish on the last step):
// a plain window has no default button of its own.
class WizardReturnKey : public QObject {
public:
    // The filter is a child of the window and is deleted with it. It sits on the window alone, so
    // it sees a key press only after the focused child has left it unhandled, and a focused button
    // therefore gets Return first.
    WizardReturnKey(QWidget* window, std::function<void()> press) : QObject(window), mPress(std::move(press)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Enter on the numeric keypad carries the keypad modifier, so that one is ignored.
            // Return with Ctrl, Shift or Alt is passed on.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(key->modifiers() & ~Qt::KeypadModifier)) {
                mPress();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mPress;
};

} // namespace

void UsersController::runStartUpWizard(bool atLaunch) {
    mWizardAtLaunch = atLaunch;
    // Replaces the state of an earlier run, including the user name of its sync, before
    // showWizardStep() reads it below.
    mWizardSteps = std::make_unique<StartupWizardSteps>();
    if (!mStartupWizardWindow) {
        auto* window = new QWidget(nullptr, Qt::Window);
        // Closing must only hide the window, because mStartupWizardWindow is kept and shown again
        // by the next run.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setObjectName(QStringLiteral("mStartupWizardWindow"));
        window->setWindowTitle(localized("Kevrolin Setup"));
        // The window has no parent to delete it, so it goes when this controller is destroyed.
        // Using the window as context drops the connection if the window goes first.
        connect(this, &QObject::destroyed, window, [window] { delete window; });
        auto* outer = new QVBoxLayout(window);
        auto* body = new QHBoxLayout;
        outer->addLayout(body);
        body->addWidget(
            new WizardStepList({localized("Welcome"), localized("Sync your phone"), localized("Finish")}, window));
        auto* tabs = new QStackedWidget(window);
        tabs->setObjectName(QStringLiteral("mStartupWizardTabView"));
        body->addWidget(tabs, 1);

        auto* welcome = new QWidget(tabs);
        auto* l1 = new QVBoxLayout(welcome);
        l1->addWidget(wizardTitle(localized("Welcome to Kevrolin"), welcome));
        l1->addWidget(wizardLabel(
            localized("This assistant brings the records you keep in Kevrolin on your phone to this computer. "
                      "Install Kevrolin on your phone and keep the phone at hand, then press Next."),
            welcome));
        l1->addStretch();
        tabs->addWidget(welcome);

        auto* sync = new QWidget(tabs);
        auto* l2 = new QVBoxLayout(sync);
        l2->addWidget(wizardTitle(localized("Sync your phone"), sync));
        l2->addWidget(wizardLabel(
            localized(
                "Connect the phone to the same Wi-Fi network as this computer, open Kevrolin on the phone "
                "and start a sync with this computer. Next is available once the sync has finished. "
                "Without a phone, go on with the records kept on this computer."),
            sync));
        l2->addWidget(wizardLabel(localized("This computer's address: %1"), sync, "mIPAddressLabel"));
        // Phone sync is off until the user allows it; the same switch as in the preferences.
        auto* allow = new QCheckBox(localized("Let phones on this network sync with this computer"), sync);
        allow->setObjectName(QStringLiteral("mPhoneSyncSwitch"));
        connect(allow, &QCheckBox::toggled, this, [this, allow](bool on) {
            // Nothing is to be saved, started or stopped when the box already agrees with the
            // current state.
            if (on == mApp.sync().phoneSyncEnabled())
                return;
            const auto start = [this] { mApp.sync().startListener(); };
            const auto stop = [this] { mApp.sync().stopServer(); };
            if (!setPhoneSyncEnabled(mApp.defaults(), on, start, stop)) {
                // Signals are blocked while the box goes back to its old state. Otherwise
                // setChecked() would run this handler again for a change the user did not make.
                const QSignalBlocker blocker(allow);
                allow->setChecked(!on);
                MVRunAlertPanel(localized("Kevrolin"), localized("The phone sync setting could not be saved."),
                                localized("OK"));
            }
        });
        l2->addWidget(allow);
        l2->addStretch();
        // Without a phone at hand the wizard ends here and Kevrolin starts with the records it has.
        auto* withoutPhone = new QPushButton(localized("Go On Without a Phone"), sync);
        withoutPhone->setObjectName(QStringLiteral("mWithoutPhoneButton"));
        // Finishes straight from the sync page. If no sync has completed, the stored user name is
        // empty and finishWizard() stays with the current user.
        connect(withoutPhone, &QPushButton::clicked, this, [this] { finishWizard(true); });
        auto* skipRow = new QHBoxLayout;
        skipRow->addWidget(withoutPhone);
        skipRow->addStretch();
        l2->addLayout(skipRow);
        tabs->addWidget(sync);

        auto* done = new QWidget(tabs);
        auto* l3 = new QVBoxLayout(done);
        l3->addWidget(wizardTitle(localized("Finished"), done));
        l3->addWidget(wizardLabel(localized("Your records were brought in as the user \"%1\". Press Finish to start "
                                            "using Kevrolin as that user."),
                                  done, "mUserNameLabel"));
        l3->addStretch();
        tabs->addWidget(done);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* cancel = new QPushButton(localized("Cancel"), window);
        cancel->setObjectName(QStringLiteral("mCancelButton"));
        auto* back = new QPushButton(localized("Back"), window);
        back->setObjectName(QStringLiteral("mBackButton"));
        auto* next = new QPushButton(localized("Next"), window);
        next->setObjectName(QStringLiteral("mNextButton"));
        next->setDefault(true);
        // A focused button takes Return itself.
        for (QPushButton* button : {withoutPhone, cancel, back, next})
            button->setAutoDefault(true);
        // The window becomes the filter's parent, so no pointer to it has to be kept.
        new WizardReturnKey(window, [this] { pressWizardDefault(); });
        buttons->addWidget(cancel);
        buttons->addWidget(back);
        buttons->addWidget(next);
        outer->addLayout(buttons);
        connect(next, &QPushButton::clicked, this, [this] { goNext(); });
        connect(back, &QPushButton::clicked, this, [this] { goBack(); });
        // One button serves as both Cancel and Finish. Its role is read at the moment of the
        // click, since it changes with the step.
        connect(cancel, &QPushButton::clicked, this, [this] { finishWizard(mWizardSteps->cancelIsFinish()); });
        window->resize(620, 340);
        mStartupWizardWindow = window;
    }
    // The address text is a format filled with this computer's address.
    auto* address = mStartupWizardWindow->findChild<QLabel*>(QStringLiteral("mIPAddressLabel"));
    // The text with its %1 is saved on the first run, because setText() below overwrites it. A
    // second run would otherwise find no placeholder and keep showing the old address.
    if (!address->property("format").isValid())
        address->setProperty("format", address->text());
    // Looked up on every run, as the computer may have joined another network since the last one.
    const QString ip = localIPv4Address();
    address->setText(address->property("format").toString().arg(ip.isEmpty() ? localized("None") : ip));
    if (auto* allow = mStartupWizardWindow->findChild<QCheckBox*>(QStringLiteral("mPhoneSyncSwitch"))) {
        // The same setting can be changed in the preferences, so the box is brought up to date on
        // each run. Blocking the signals keeps this from counting as a click.
        const QSignalBlocker blocker(allow);
        allow->setChecked(mApp.sync().phoneSyncEnabled());
    }
    // Called before show(), so the window appears with the right page and buttons.
    showWizardStep();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window within the usable screen area. At its initial 620 by 340 the corner
        // lies 310 left of and 170 above the centre.
        mStartupWizardWindow->move(area.center() - QPoint(mStartupWizardWindow->width() / 2,
                                                          mStartupWizardWindow->height() / 2));
    }
    mStartupWizardWindow->show();
    mStartupWizardWindow->raise();
    mStartupWizardWindow->activateWindow();
    // Shown, the window keeps the keyboard's focus frame on the step's button.
    mStartupWizardWindow->setAttribute(Qt::WA_KeyboardFocusChange);
}

// Brings every visible part of the window in line with the step object. It changes no step itself,
// so it can be called again at any time, and it does nothing before the first run.
void UsersController::showWizardStep() {
    if (!mStartupWizardWindow || !mWizardSteps)
        return;
    const StartupWizardSteps& s = *mWizardSteps;
    mStartupWizardWindow->findChild<QStackedWidget*>(QStringLiteral("mStartupWizardTabView"))
        ->setCurrentIndex(s.step());
    auto* next = mStartupWizardWindow->findChild<QPushButton*>(QStringLiteral("mNextButton"));
    auto* back = mStartupWizardWindow->findChild<QPushButton*>(QStringLiteral("mBackButton"));
    auto* cancel = mStartupWizardWindow->findChild<QPushButton*>(QStringLiteral("mCancelButton"));
    next->setVisible(s.nextVisible());
    next->setEnabled(s.nextEnabled());
    back->setVisible(s.backVisible());
    back->setEnabled(s.backEnabled());
    cancel->setText(localized(s.cancelIsFinish() ? "Finish" : "Cancel"));
    mStartupWizardWindow->findChild<WizardStepList*>(QStringLiteral("mStepsMatrix"))->setCurrentStep(s.step());
    // The button Return presses has the focus, drawn as the keyboard's.
    QPushButton* press = s.nextVisible() && s.nextEnabled() ? next : s.cancelIsFinish() ? cancel : nullptr;
    if (press) {
        press->setFocus(Qt::ShortcutFocusReason);
        mStartupWizardWindow->setAttribute(Qt::WA_KeyboardFocusChange);
    }
    auto* user = mStartupWizardWindow->findChild<QLabel*>(QStringLiteral("mUserNameLabel"));
    // This method runs on every step, at first with an empty user name. Without the saved format
    // that first call would use up the %1, and a name such as "Home" arriving with the sync could
    // no longer be filled in.
    if (!user->property("format").isValid())
        user->setProperty("format", user->text());
    // The name is shortened for display only. finishWizard() works with the full one from the step
    // object.
    user->setText(user->property("format").toString().arg(
        KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(s.syncUserName())));
}

// Presses the button with click(), so the keyboard takes the same path as the mouse. With Next
// disabled and Cancel still meaning Cancel, Return does nothing here.
void UsersController::pressWizardDefault() {
    if (!mStartupWizardWindow || !mWizardSteps)
        return;
    if (mWizardSteps->nextVisible() && mWizardSteps->nextEnabled())
        mStartupWizardWindow->findChild<QPushButton*>(QStringLiteral("mNextButton"))->click();
    else if (mWizardSteps->cancelIsFinish())
        mStartupWizardWindow->findChild<QPushButton*>(QStringLiteral("mCancelButton"))->click();
}

void UsersController::goNext() {
    if (!mWizardSteps)
        return;
    // Whether the step can change is left to the step object. The window is redrawn either way.
    mWizardSteps->goNext();
    showWizardStep();
}

void UsersController::goBack() {
    if (!mWizardSteps)
        return;
    mWizardSteps->goBack();
    showWizardStep();
}

// Ignores a sync when no wizard has run, or when setup is stored as not wanted and the window is
// hidden. A setting that was never stored counts as wanted, and a visible window accepts the sync
// whatever the setting says.
void UsersController::finalizeTheSync(const QString& syncUserName) {
    const QVariant wanted = mApp.defaults().valueForKey(QString::fromLatin1(MVController::kSetupWizardKey));
    // The step object is tested first. It is created together with the window, so the window
    // pointer is valid when isVisible() is reached.
    if (!mWizardSteps || (wanted.isValid() && !wanted.toBool() && !mStartupWizardWindow->isVisible()))
        return;
    mWizardSteps->syncFinished(syncUserName);
    showWizardStep();
}

void UsersController::finishWizard(bool finish) {
    if (!mStartupWizardWindow)
        return;
    // Only hides the window. The step object also stays, and its user name is read below.
    mStartupWizardWindow->close();
    if (!finish) {
        // Cancelled where it was offered instead of the usual start: Kevrolin quits.
        if (mWizardAtLaunch)
            mApp.terminateFromPanel();
        return;
    }
    // Stored and synchronized before the user switch, so the setting stands even if the user's
    // password is then not given.
    mApp.defaults().setValue(false, QString::fromLatin1(MVController::kSetupWizardKey));
    mApp.defaults().synchronize();
    // Empty when no sync finished during this run.
    const QString user = mWizardSteps ? mWizardSteps->syncUserName() : QString();
    mApp.activate();
    // The switch is made only if the service lists the synced user. Otherwise the current user
    // stays.
    if (!user.isEmpty() && mApp.service().getUsers().contains(user))
        userChanged(user);
    // A user brought in by the phone may belong with one already here.
    if (!mApp.defaults().valueForKey(QString::fromLatin1(kDatabaseHasMergedKey)).toBool() &&
        mApp.service().getUsers().size() > 1)
        runMergeUserPanel();
}

} // namespace kv
