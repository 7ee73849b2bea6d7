#pragma once
// What the record commands keep: the record editor, the list editor and the Item menu.
#include "app/records/RecordEditorControl.h"
#include "app/records/RecordsController.h"
#include "panels/records/MVCategoryEditWindowController.h"
#include "panels/records/MVDetailsWindowController.h"

#include <QAction>
#include <QPoint>

#include <functional>

namespace kv {

// The editor as auto-lock and the detail card see it; made on first use.
class DetailsEditorControl : public RecordEditorControl {
public:
    DetailsEditorControl(std::function<MVDetailsWindowController*()> existing,
                         std::function<MVDetailsWindowController&()> make)
        : mExisting(std::move(existing)), mMake(std::move(make)) {}
    bool isVisible() const override { return mExisting() && mExisting()->isVisible(); }
    QString closeWithoutSaving() override {
        MVDetailsWindowController* editor = mExisting();
        return editor ? editor->closeWithoutSaving() : QString();
    }
    std::optional<QVariantMap> orderFrontDetailsWindowWithInfo(const QVariantMap& item, int& operation) override {
        return mMake().orderFrontDetailsWindowWithInfo(item, &operation);
    }

private:
    std::function<MVDetailsWindowController*()> mExisting;
    std::function<MVDetailsWindowController&()> mMake;
};

// Hands double clicks of a view on, by position.
class DoubleClickFilter : public QObject {
public:
    // `takes` (none: every position) says which double clicks are the filter's;
    // the others go on to the view.
    explicit DoubleClickFilter(std::function<void(QPoint)> onDoubleClick, std::function<bool(QPoint)> takes = {});
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QPoint)> mOnDoubleClick;
    std::function<bool(QPoint)> mTakes;
};

struct RecordsController::RecordCommands {
    std::unique_ptr<MVDetailsWindowController> editor;
    std::unique_ptr<DetailsEditorControl> editorControl;
    std::unique_ptr<MVCategoryEditWindowController> listEditor;
    MVDetailsWindowController::Services services;
    QAction* add = nullptr;
    QAction* edit = nullptr;
    QAction* duplicate = nullptr;
    QAction* remove = nullptr;
    QAction* addType = nullptr;
    QAction* customize = nullptr;
    QAction* editCategories = nullptr;
    QAction* editTypes = nullptr;
    QAction* editUsers = nullptr;
    QAction* eventLog = nullptr;
    QAction* selectAll = nullptr;
    QAction* webLogin = nullptr;
};

} // namespace kv
