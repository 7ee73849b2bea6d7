/*
 * Makes candidate passwords from the ticked character sets and a length, and returns the one
 * picked. displayPasswordGenerationPanel prepares the panel, runs it and reads the chosen row;
 * while the panel is visible, a changed setting ends in followSettings, which makes a new list.
 * mGenratedPasswordList and the list widget are filled in the same order, so a row number indexes
 * both. Column numbers 0 to 4 are shared by the tick boxes, the flag bits and the preset table.
 * Code that sets boxes on the user's behalf blocks their signals, so that one change does not set
 * off others.
 */
#include "panels/lock/MVPasswordWindowController.h"

#include "core/MacRoman.h"
#include "core/PasswordGenerator.h"
#include "core/SecureRandom.h"
#include "panels/lock/MVPasswordStrengthMeter.h"
#include "panels/lock/PasswordStrength.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_PasswordController.h"

#include <QCheckBox>
#include <QListWidget>

#include <array>
#include <optional>

namespace kv {

namespace {
constexpr int kCandidateCount = 10;
// Bit 5, just above bits 0 to 4 of the five character sets. Sets 0, 1 and 2 together with it give
// 1 + 2 + 4 + 32 = 39.
constexpr quint8 kPronounceableBit = 32;
// The row number is the index in the strength popup. The last value only says whether the
// pronounceable box can be changed and takes no part in matching.
constexpr std::array<std::array<bool, 7>, 3> kPresets = {{
    // lower, upper, digits, symbols, international, pronounceable, enabled
    {true, true, true, true, true, false, false},
    {true, false, true, true, false, true, false},
    {true, true, true, false, false, true, true},
}};
// The popup index after the last preset, now 3; it moves along when a row is added.
constexpr int kCustomPreset = static_cast<int>(kPresets.size());
} // namespace

// The first call fixes the service: later calls return the same panel whatever they pass. The
// service is captured by reference and must live as long as the panel is used. The empty third
// member makes the constructor fall back to corePassword.
MVPasswordWindowController&
MVPasswordWindowController::sharedPasswordController(KevrolinDataBaseWrapper& service) {
    static auto* shared = new MVPasswordWindowController(Services{
        [&service] { return service.passwordGeneratorFlags(); },
        [&service](quint8 flags) { service.setPasswordGeneratorFlags(flags); },
        {},
    });
    return *shared;
}

QString MVPasswordWindowController::corePassword(int flags, int length) {
    std::array<char, kPasswordMaxLength + 1> buffer{};
    // The buffer starts as zeros, so the loop below ends at once and the text stays empty if
    // nothing is written.
    randomword(length, flags, buffer.data(), buffer.size());
    // The international letters come as Mac OS Roman bytes.
    QString text;
    for (const char* p = buffer.data(); *p; ++p) {
        // The cast keeps a byte above 127 from turning negative where char is signed. Byte 0x8E,
        // for example, becomes U+00E9.
        const char32_t code = MacRomanToUnicode(static_cast<std::uint8_t>(*p));
        text.append(QString::fromUcs4(&code, 1));
    }
    // This clears the raw bytes on the stack; the returned string is a separate copy held by the
    // caller.
    SecureZero(buffer.data(), buffer.size());
    return text;
}

MVPasswordWindowController::MVPasswordWindowController(Services services, QWidget* parent)
    : QDialog(parent), mServices(std::move(services)), mUi(std::make_unique<Ui::PasswordController>()) {
    mUi->setupUi(this);
    if (!mServices.generate)
        mServices.generate = &MVPasswordWindowController::corePassword;
    mGenratedPasswordList.reserve(kCandidateCount);
    // Ticks that match no preset are shown as such, never under a preset's name.
    if (mUi->mpasswordStrength->count() == kCustomPreset)
        mUi->mpasswordStrength->addItem(localized("Custom"));

    // Without a load function the value is 33 = 32 + 1: set 0 and the pronounceable box are
    // ticked.
    const quint8 flags = mServices.loadFlags ? mServices.loadFlags() : quint8(33);
    for (int column = 0; column < 5; ++column) {
        // Ticked before connecting, so that loading the flags does not run characterSetChange,
        // which would set the pronounceable box by its own rule.
        charSetSwitch(column)->setChecked(flags & (1u << column));
        connect(charSetSwitch(column), &QCheckBox::toggled, this, [this] { characterSetChange(); });
    }
    mUi->mIsPronounceable->setChecked(flags & kPronounceableBit);
    connect(mUi->mIsPronounceable, &QCheckBox::toggled, this, [this] {
        showMatchingPreset();
        followSettings();
    });
    showMatchingPreset();
    // activated is emitted for a choice by the user, not for setCurrentIndex.
    connect(mUi->mpasswordStrength, &QComboBox::activated, this, &MVPasswordWindowController::strengthChange);
    connect(mUi->mpasswordLength, &QSpinBox::valueChanged, this, [this] { lengthChange(); });
    connect(mUi->mGenerateButton, &QPushButton::clicked, this, &MVPasswordWindowController::generatePassword);
    connect(mUi->mOKButton, &QPushButton::clicked, this, &MVPasswordWindowController::passwordOK);
    connect(mUi->mCancelButton, &QPushButton::clicked, this, &MVPasswordWindowController::passwordCancel);
    connect(mUi->mPasswordList, &QListWidget::itemDoubleClicked, this, [this] { passwordOK(); });
    updateStrengthIndicator();
}

// Needs the complete Ui type, which the header only declares.
MVPasswordWindowController::~MVPasswordWindowController() = default;

// The last case also takes numbers out of range, so callers must keep to 0 to 4.
QCheckBox* MVPasswordWindowController::charSetSwitch(int column) const {
    switch (column) {
    case 0:
        return mUi->mcharSet0;
    case 1:
        return mUi->mcharSet1;
    case 2:
        return mUi->mcharSet2;
    case 3:
        return mUi->mcharSet3;
    default:
        return mUi->mcharSet4;
    }
}

QCheckBox* MVPasswordWindowController::pronounceableSwitch() const {
    return mUi->mIsPronounceable;
}
MVPasswordStrengthMeter* MVPasswordWindowController::meter() const {
    return mUi->mPasswordStrengthIndicator;
}
QSpinBox* MVPasswordWindowController::lengthField() const {
    return mUi->mpasswordLength;
}
QListWidget* MVPasswordWindowController::candidateList() const {
    return mUi->mPasswordList;
}

// The panel is not visible yet, so the followSettings call inside characterSetChange makes no
// candidates. The first list needs its own generatePassword call.
void MVPasswordWindowController::prepareForOpening() {
    mGenratedPasswordList.clear();
    mUi->mPasswordList->clear();
    characterSetChange();
    // Candidates from the settings shown, ready to pick.
    generatePassword();
}

// A preset matches only if the pronounceable box and all five sets agree; the first difference
// ends the comparison. Lower, upper and digits with pronounceable give 2, while lower alone gives
// 3, the custom entry.
int MVPasswordWindowController::matchingPreset() const {
    for (int index = 0; index < kCustomPreset; ++index) {
        const auto& preset = kPresets[static_cast<std::size_t>(index)];
        bool same = mUi->mIsPronounceable->isChecked() == preset[5];
        for (int column = 0; same && column < 5; ++column)
            same = charSetSwitch(column)->isChecked() == preset[static_cast<std::size_t>(column)];
        if (same)
            return index;
    }
    return kCustomPreset;
}

void MVPasswordWindowController::showMatchingPreset() {
    const QSignalBlocker block(mUi->mpasswordStrength);
    mUi->mpasswordStrength->setCurrentIndex(matchingPreset());
}

std::optional<QString> MVPasswordWindowController::displayPasswordGenerationPanel(QWidget* sender) {
    // Qt::Dialog has to be passed again: setParent without window flags would turn the panel into
    // a child widget inside the sender's window.
    setParent(sender ? sender->window() : nullptr, Qt::Dialog);
    setWindowModality(sender ? Qt::WindowModal : Qt::ApplicationModal);
    prepareForOpening();
    const int result = exec();
    std::optional<QString> chosen;
    // The row is read before the lists are cleared. It is -1 when there are no candidates, so
    // Accepted alone does not promise a password.
    const int row = mUi->mPasswordList->currentRow();
    if (result == QDialog::Accepted && row >= 0 && row < mGenratedPasswordList.size())
        chosen = mGenratedPasswordList.at(row);
    // Candidates are secrets: nothing stays behind once the panel is down.
    mGenratedPasswordList.clear();
    mUi->mPasswordList->clear();
    return chosen;
}

// After a change of the sets, pronounceable is ticked and changeable exactly when neither symbols
// nor international letters are ticked.
void MVPasswordWindowController::characterSetChange() {
    const bool symbols = mUi->mcharSet3->isChecked();
    const bool international = mUi->mcharSet4->isChecked();
    const bool pronounceable = !symbols && !international;
    // Unblocked, the box's own handler would make one list of candidates and followSettings below
    // a second.
    const QSignalBlocker block(mUi->mIsPronounceable);
    mUi->mIsPronounceable->setChecked(pronounceable);
    mUi->mIsPronounceable->setEnabled(pronounceable);
    showMatchingPreset();
    updateStrengthIndicator();
    followSettings();
}

void MVPasswordWindowController::followSettings() {
    // Candidates made for other settings would sit under a meter that rates
    // these: a shorter password than the meter promises could be picked.
    if (isVisible())
        generatePassword();
}

void MVPasswordWindowController::strengthChange(int index) {
    if (index < 0 || index >= kCustomPreset) {
        showMatchingPreset(); // "Custom" is chosen by the ticks, not by hand
        return;
    }
    const auto& preset = kPresets[static_cast<std::size_t>(index)];
    for (int column = 0; column < 5; ++column) {
        // Unblocked, characterSetChange would run for each changed box, overwrite the
        // pronounceable value and make candidates from a half-applied preset.
        const QSignalBlocker block(charSetSwitch(column));
        charSetSwitch(column)->setChecked(preset[static_cast<std::size_t>(column)]);
    }
    {
        const QSignalBlocker block(mUi->mIsPronounceable);
        mUi->mIsPronounceable->setChecked(preset[5]);
    }
    mUi->mIsPronounceable->setEnabled(preset[6]);
    showMatchingPreset();
    updateStrengthIndicator();
    followSettings();
}

void MVPasswordWindowController::lengthChange() {
    updateStrengthIndicator();
    followSettings();
}

// The rating uses the number of ticked sets, 0 to 5, and the length. Pronounceable does not count,
// so its handler leaves the meter alone.
void MVPasswordWindowController::updateStrengthIndicator() {
    int classes = 0;
    for (int column = 0; column < 5; ++column)
        classes += charSetSwitch(column)->isChecked() ? 1 : 0;
    mUi->mPasswordStrengthIndicator->setStrenth(passwordStrength(classes, mUi->mpasswordLength->value()));
}

// Besides returning the flags this stores them when a store function was given, so making a list
// or pressing OK also saves the settings.
quint8 MVPasswordWindowController::passgeneratorFlags() {
    quint8 flags = 0;
    for (int column = 0; column < 5; ++column)
        if (charSetSwitch(column)->isChecked())
            flags = static_cast<quint8>(flags | (1u << column));
    if (mUi->mIsPronounceable->isChecked())
        flags |= kPronounceableBit;
    if (mServices.storeFlags)
        mServices.storeFlags(flags);
    return flags;
}

void MVPasswordWindowController::generatePassword() {
    const quint8 flags = passgeneratorFlags();
    const int length = mUi->mpasswordLength->value();
    mGenratedPasswordList.clear();
    mUi->mPasswordList->clear();
    for (int i = 0; i < kCandidateCount; ++i) {
        QString candidate = mServices.generate(flags, length);
        // Empty results are skipped, so the list can be shorter than ten or even empty; OK then
        // yields no password.
        if (candidate.isEmpty())
            continue;
        mGenratedPasswordList.append(candidate);
    }
    mUi->mPasswordList->addItems(mGenratedPasswordList);
    // Ready to pick: OK takes the first unless another is chosen.
    if (!mGenratedPasswordList.isEmpty())
        mUi->mPasswordList->setCurrentRow(0);
}

void MVPasswordWindowController::passwordOK() {
    passgeneratorFlags();
    accept();
}

// Escape does not come through here; displayPasswordGenerationPanel empties the lists in that
// case.
void MVPasswordWindowController::passwordCancel() {
    mGenratedPasswordList.clear();
    mUi->mPasswordList->clear();
    reject();
}

} // namespace kv
