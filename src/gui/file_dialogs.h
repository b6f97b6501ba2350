#pragma once
// The file choosers of the window programs, behind an interface so tests
// can script the paths instead of clicking through a dialog.

#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace gui {

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // The chosen path, or nothing when the dialog was cancelled.
    virtual std::optional<QString> saveFileName(const QString& title, const QString& proposedName,
                                                const QString& filter) = 0;
    virtual std::optional<QString> openFileName(const QString& title, const QString& filter) = 0;
};

class QtFileDialogs final : public IFileDialogs {
public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    std::optional<QString> saveFileName(const QString& title, const QString& proposedName,
                                        const QString& filter) override;
    std::optional<QString> openFileName(const QString& title, const QString& filter) override;

private:
    QWidget* parent_;
};

// For tests: paths from a queue (an empty queue cancels); every request
// is kept.
class ScriptedFileDialogs final : public IFileDialogs {
public:
    struct Request {
        bool save;
        QString title;
        QString proposedName;
        QString filter;
    };
    std::deque<std::optional<QString>> paths;
    const std::vector<Request>& requests() const { return requests_; }

    std::optional<QString> saveFileName(const QString& title, const QString& proposedName,
                                        const QString& filter) override;
    std::optional<QString> openFileName(const QString& title, const QString& filter) override;

private:
    std::optional<QString> next();
    std::vector<Request> requests_;
};

}  // namespace gui
