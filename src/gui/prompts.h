#pragma once
// Every message box and input box of the window programs goes through IPrompts,
// so the windows never call QMessageBox or QInputDialog themselves: the
// program uses QtPrompts, tests use ScriptedPrompts, which answers from a
// queue and keeps every title and text it was shown, word for word.

#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace gui {

enum class Answer { Yes, No, Cancel };

class IPrompts {
public:
    virtual ~IPrompts() = default;

    // Yes/No, or Yes/No/Cancel when `withCancel`; closing the box answers
    // Cancel (No when there is no Cancel button).
    virtual Answer question(const QString& title, const QString& text, bool withCancel = false) = 0;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // The entered number, or nothing when cancelled.
    virtual std::optional<int> integerInput(const QString& title, const QString& label, int value,
                                            int min, int max) = 0;
    // The entered text (possibly empty), or nothing when cancelled.
    virtual std::optional<QString> textInput(const QString& title, const QString& label,
                                             const QString& text = {}) = 0;
};

// Modal Qt boxes over `parent` (may be null), with Russian button texts.
class QtPrompts final : public IPrompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    Answer question(const QString& title, const QString& text, bool withCancel = false) override;
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    std::optional<int> integerInput(const QString& title, const QString& label, int value, int min,
                                    int max) override;
    std::optional<QString> textInput(const QString& title, const QString& label,
                                      const QString& text = {}) override;

private:
    QWidget* parent_;
};

// For tests: answers come from the queues; an empty queue answers Cancel
// (No without Cancel) or cancels the input, and counts as unanswered.
class ScriptedPrompts final : public IPrompts {
public:
    enum class Kind { Question, Information, Warning, Error, IntegerInput, TextInput };
    struct Shown {
        Kind kind;
        QString title;
        QString text;  // the message, or the input box's label
    };

    std::deque<Answer> answers;
    std::deque<std::optional<int>> integers;
    std::deque<std::optional<QString>> texts;

    // Everything shown so far, in order.
    const std::vector<Shown>& shown() const { return shown_; }
    // The texts only, in order (handy for comparing with a list).
    std::vector<QString> shownTexts() const;
    // The text of the last box shown, empty when none.
    QString lastText() const { return shown_.empty() ? QString() : shown_.back().text; }
    int unanswered() const { return unanswered_; }
    void clear() {
        shown_.clear();
        unanswered_ = 0;
    }

    Answer question(const QString& title, const QString& text, bool withCancel = false) override;
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    std::optional<int> integerInput(const QString& title, const QString& label, int value, int min,
                                    int max) override;
    std::optional<QString> textInput(const QString& title, const QString& label,
                                     const QString& text = {}) override;

private:
    std::vector<Shown> shown_;
    int unanswered_ = 0;
};

}  // namespace gui
