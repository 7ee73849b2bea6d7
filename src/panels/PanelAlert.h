#pragma once
// The alert the panels show when their caller gives none: plain text, the
// default button first. Answers 1 for the default button, 0 for the
// alternate and -1 for the other; a null title leaves a button out.
#include <QString>

class QWidget;

namespace kv {

int runPanelAlert(QWidget* parent, const QString& title, const QString& message, const QString& defaultButton,
                  const QString& alternateButton = QString(), const QString& otherButton = QString());

} // namespace kv
