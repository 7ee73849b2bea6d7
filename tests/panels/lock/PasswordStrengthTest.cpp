#include "panels/lock/PasswordStrength.h"
#include "panels/lock/MVPasswordStrengthMeter.h"
#include "panels/lock/MVPasswordWindowController.h"

#include "panels/PanelsTestApp.h"
#include "panels/ModalDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QImage>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace kv;

TEST(PasswordRule, AcceptsAndRefusesAtTheBoundaries) {
    struct Case {
        const char* text;
        bool startUp;
        bool noPasswordBox;
        bool valid;
    } cases[] = {
        {"a", false, false, false},
        {"aa", false, false, false},
        {"4444", false, false, false},
        {"ab", false, false, true},
        {"aab", false, false, true},
        {"", false, false, true}, // removes the password
        {"", true, false, false},
        {"x", true, true, true},                   // no-password box ticked
        {"\xC3\xA9\xC3\xA9", false, false, false}, // two equal accented letters
        {"\xC3\xA9\xC3\xA8", false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidPassword(QString::fromUtf8(c.text), c.startUp, c.noPasswordBox), c.valid)
            << c.text << " startUp=" << c.startUp;
}

TEST(PasswordStrengthScore, TypedTextsAndWordsAtExactBounds) {
    struct Case {
        QString text;
        float strength;
        const char* word;
    } cases[] = {
        {"a", 0.225f, "Password Strength: Weak"},
        {"abc", 0.275f, "Password Strength: Fair"},
        {"!!!!!!", 0.25f, "Password Strength: Weak"},         // exactly 0.25
        {"abcdefghijkl", 0.5f, "Password Strength: Fair"},    // exactly 0.5
        {QString(22, 'a'), 0.75f, "Password Strength: Good"}, // exactly 0.75
        {"Abcdef1!", 0.6f, "Password Strength: Good"},
        {QString::fromUtf8("Ab1!\xC3\xA5") + QString(15, 'x'), 1.0f, "Password Strength: Excellent"},
        {"", 0.0f, "Password Strength: Weak"},
    };
    for (const Case& c : cases) {
        const float s = typedPasswordStrength(c.text);
        EXPECT_FLOAT_EQ(s, c.strength) << c.text.toStdString();
        EXPECT_STREQ(passwordStrengthWordKey(s), c.word) << c.text.toStdString();
    }
    // Just above a bound moves to the next word.
    EXPECT_STREQ(passwordStrengthWordKey(0.2501f), "Password Strength: Fair");
    EXPECT_EQ(passwordClassCount(QString::fromUtf8("\xE2\x88\xAB")), 1); // an Option letter only
    EXPECT_FLOAT_EQ(passwordStrength(1, 8), 0.3f);
    EXPECT_FLOAT_EQ(passwordStrength(5, 40), 1.5f); // not clamped here
}

TEST(PasswordStrengthMeter, ClampsAndColoursWithStrictBounds) {
    test::panelsApp();
    EXPECT_EQ(meterColour(0.0f), MeterColour::None);
    EXPECT_EQ(meterColour(0.2f), MeterColour::Red);
    EXPECT_EQ(meterColour(0.25f), MeterColour::Orange);
    EXPECT_EQ(meterColour(0.5f), MeterColour::Yellow);
    EXPECT_EQ(meterColour(0.75f), MeterColour::Green);

    MVPasswordStrengthMeter meter;
    meter.resize(100, 15);
    meter.setStrenth(3.0f);
    EXPECT_EQ(meter.strength(), 1.0f);
    meter.setStrenth(-1.0f);
    EXPECT_EQ(meter.strength(), 0.0f);

    // A fifth of the width is filled at 0.2; nothing but the track at 0.
    auto filledColumns = [&](float value) {
        meter.setStrenth(value);
        const QImage image = meter.grab().toImage();
        int filled = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, image.height() / 2);
            if (c.red() > 150 && c.green() < 100)
                ++filled;
        }
        return filled;
    };
    EXPECT_EQ(filledColumns(0.0f), 0);
    EXPECT_NEAR(filledColumns(0.2f), 20, 3);
}

namespace {

struct GeneratorFixture {
    quint8 stored = 33;
    int storeCount = 0;
    int generated = 0;
    MVPasswordWindowController panel{MVPasswordWindowController::Services{
        [this] { return stored; },
        [this](quint8 f) {
            stored = f;
            ++storeCount;
        },
        [this](int flags, int length) {
            ++generated;
            // Every third answer is empty, as the service may give.
            return generated % 3 == 0 ? QString()
                                      : QString("pw%1-%2-%3").arg(flags).arg(length).arg(generated);
        }}};
};

} // namespace

TEST(PasswordGeneratorPanel, StoredFlagsPronounceableRuleAndPresets) {
    test::panelsApp();
    GeneratorFixture f;
    auto& p = f.panel;
    // Flags 33: only lower case, pronounceable on and enabled.
    EXPECT_TRUE(p.charSetSwitch(0)->isChecked());
    for (int c = 1; c < 5; ++c)
        EXPECT_FALSE(p.charSetSwitch(c)->isChecked());
    EXPECT_TRUE(p.pronounceableSwitch()->isChecked());

    p.charSetSwitch(3)->setChecked(true); // symbols on
    EXPECT_FALSE(p.pronounceableSwitch()->isChecked());
    EXPECT_FALSE(p.pronounceableSwitch()->isEnabled());
    p.charSetSwitch(4)->setChecked(true);
    p.charSetSwitch(3)->setChecked(false);
    EXPECT_FALSE(p.pronounceableSwitch()->isEnabled());
    p.charSetSwitch(4)->setChecked(false); // both off again
    EXPECT_TRUE(p.pronounceableSwitch()->isChecked());
    EXPECT_TRUE(p.pronounceableSwitch()->isEnabled());

    // Lower and upper, length 10: 0.45.
    p.charSetSwitch(1)->setChecked(true);
    p.lengthField()->setValue(10);
    EXPECT_FLOAT_EQ(p.meter()->strength(), 0.45f);

    p.strengthChange(1); // pronounceable on but disabled, although symbols are on
    EXPECT_TRUE(p.charSetSwitch(3)->isChecked());
    EXPECT_TRUE(p.pronounceableSwitch()->isChecked());
    EXPECT_FALSE(p.pronounceableSwitch()->isEnabled());
    EXPECT_EQ(p.passgeneratorFlags(), 1 + 4 + 8 + 32);
    p.charSetSwitch(2)->setChecked(false); // the next change applies the rule
    EXPECT_FALSE(p.pronounceableSwitch()->isChecked());

    p.strengthChange(0);
    EXPECT_EQ(p.passgeneratorFlags(), 31);
    EXPECT_FLOAT_EQ(p.meter()->strength(), passwordStrength(5, 10));
    p.strengthChange(2);
    EXPECT_EQ(p.passgeneratorFlags(), 1 + 2 + 4 + 32);
    EXPECT_TRUE(p.pronounceableSwitch()->isEnabled());
    p.strengthChange(7); // unknown preset changes nothing
    EXPECT_EQ(p.passgeneratorFlags(), 1 + 2 + 4 + 32);
}

TEST(PasswordGeneratorPanel, GenerateStoresFlagsAndSkipsEmptyAnswers) {
    test::panelsApp();
    GeneratorFixture f;
    f.panel.lengthField()->setValue(12);
    const int before = f.storeCount;
    f.panel.generatePassword();
    EXPECT_EQ(f.storeCount, before + 1);
    EXPECT_EQ(f.generated, 10);
    EXPECT_EQ(f.panel.candidates().size(), 7); // three empty answers dropped
    EXPECT_EQ(f.panel.candidateList()->count(), 7);
    EXPECT_TRUE(f.panel.candidates().first().startsWith("pw33-12-"));
    f.panel.passwordCancel();
    EXPECT_TRUE(f.panel.candidates().isEmpty());
    EXPECT_EQ(f.stored, 33); // stored at Generate, kept after Cancel
}

TEST(PasswordGeneratorPanel, CoreGeneratorHonoursLengthAndInternationalLetters) {
    const QString plain = MVPasswordWindowController::corePassword(1 | 2 | 4, 20);
    EXPECT_EQ(plain.size(), 20);
    const QString intl = MVPasswordWindowController::corePassword(16, 30);
    EXPECT_EQ(intl.size(), 30);
    for (QChar c : intl)
        EXPECT_GT(c.unicode(), 0x7F); // decoded from Mac OS Roman, never raw bytes
    EXPECT_TRUE(MVPasswordWindowController::corePassword(33, 10).size() > 0);
}

// The panel opens with candidates made from the ticks shown, and its preset
// always names what is ticked: boxes ticked by hand show the preset they make
// up, or "Custom"; a preset chosen ticks its boxes.
TEST(PasswordGeneratorPanel, OpensWithCandidatesAndThePresetFollowsTheTicks) {
    test::panelsApp();
    GeneratorFixture f;
    auto& p = f.panel;
    auto* preset = p.findChild<QComboBox*>("mpasswordStrength");
    ASSERT_TRUE(preset);
    int candidatesAtOpening = -1;
    QString presetAtOpening, afterUpper, afterDigits, afterKeyboard;
    bool symbolsAfterKeyboard = false;
    QStringList listAfterKeyboard;
    test::ModalDriver driver;
    driver.then([&](QWidget* modal) {
        if (modal != &p || !p.isVisible())
            return false;
        candidatesAtOpening = p.candidateList()->count();
        presetAtOpening = preset->currentText(); // a-z and pronounceable: no preset
        QTest::mouseClick(p.charSetSwitch(1), Qt::LeftButton);
        afterUpper = preset->currentText();
        QTest::mouseClick(p.charSetSwitch(2), Qt::LeftButton);
        afterDigits = preset->currentText();
        preset->setFocus();
        QTest::keyClick(preset, Qt::Key_Up);
        afterKeyboard = preset->currentText();
        symbolsAfterKeyboard = p.charSetSwitch(3)->isChecked();
        // The preset's own candidates at once, none of the ones before.
        for (int row = 0; row < p.candidateList()->count(); ++row)
            listAfterKeyboard << p.candidateList()->item(row)->text().section('-', 0, 0);
        listAfterKeyboard.removeDuplicates();
        p.candidateList()->setCurrentRow(0);
        QTest::mouseClick(p.findChild<QPushButton*>("mOKButton"), Qt::LeftButton);
        return true;
    });
    const std::optional<QString> chosen = p.displayPasswordGenerationPanel(nullptr);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(candidatesAtOpening, 7); // ten asked, three empty answers dropped
    EXPECT_EQ(presetAtOpening, "Custom");
    EXPECT_EQ(afterUpper, "Custom");
    EXPECT_EQ(afterDigits, "Easy to remember");
    EXPECT_EQ(afterKeyboard, "Strong (pronounceable with symbols)");
    EXPECT_TRUE(symbolsAfterKeyboard);
    EXPECT_EQ(listAfterKeyboard, QStringList{"pw45"}); // lower, digits, symbols, pronounceable
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->startsWith("pw45-")) << chosen->toStdString();
}

// The candidates always follow the settings the meter rates: a length typed
// or stepped in the Length field, or a tick, makes new candidates at once, so
// no shorter password than the meter promises can be picked.
TEST(PasswordGeneratorPanel, CandidatesFollowEveryChangeOfLengthAndTicks) {
    test::panelsApp();
    GeneratorFixture f;
    auto& p = f.panel;
    QStringList disagreements; // a candidate whose flags or length are not what is shown
    const auto check = [&](const char* step) {
        const QString shown = QStringLiteral("pw%1-%2").arg(p.passgeneratorFlags()).arg(p.lengthField()->value());
        int classes = 0;
        for (int c = 0; c < 5; ++c)
            classes += p.charSetSwitch(c)->isChecked() ? 1 : 0;
        if (p.meter()->strength() != passwordStrength(classes, p.lengthField()->value()))
            disagreements << QStringLiteral("%1: meter").arg(step);
        if (p.candidateList()->count() == 0)
            disagreements << QStringLiteral("%1: no candidates").arg(step);
        for (int row = 0; row < p.candidateList()->count(); ++row)
            if (p.candidateList()->item(row)->text().section('-', 0, 1) != shown)
                disagreements << QStringLiteral("%1: %2 under %3").arg(step, p.candidateList()->item(row)->text(), shown);
    };
    int lengthShown = 0;
    test::ModalDriver driver;
    driver.then([&](QWidget* modal) {
        if (modal != &p || !p.isVisible())
            return false;
        check("opened");
        QSpinBox* length = p.lengthField();
        length->setFocus();
        QTest::keyClick(length, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(length, "16");
        check("16 typed");
        QTest::keyClick(length, Qt::Key_Up);
        check("stepped up");
        lengthShown = length->value();
        QTest::mouseClick(p.charSetSwitch(2), Qt::LeftButton);
        check("digits ticked");
        p.candidateList()->setCurrentRow(0);
        QTest::mouseClick(p.findChild<QPushButton*>("mOKButton"), Qt::LeftButton);
        return true;
    });
    const std::optional<QString> chosen = p.displayPasswordGenerationPanel(nullptr);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(lengthShown, 17);
    EXPECT_TRUE(disagreements.isEmpty()) << disagreements.join("\n").toStdString();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->startsWith("pw37-17-")) << chosen->toStdString(); // lower, digits, pronounceable
}
