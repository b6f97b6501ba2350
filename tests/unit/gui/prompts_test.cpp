// The scripted prompts stand in for every message and input box in the
// window tests, so they must answer exactly as the real boxes can.
#include <gtest/gtest.h>

#include "gui/prompts.h"

using gui::Answer;
using gui::ScriptedPrompts;

namespace {
QString q(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TEST(ScriptedPrompts, RecordsEveryBoxInOrderWithKindTitleAndText) {
    ScriptedPrompts p;
    p.answers = {Answer::Yes};
    p.texts = {q("7")};
    EXPECT_EQ(p.question(q("Вопрос"), q("Удалить?")), Answer::Yes);
    p.information(q("И"), q("Готово"));
    p.warning(q("В"), q("Осторожно"));
    p.error(q("О"), q("Ошибка"));
    EXPECT_EQ(p.textInput(q("Новый"), q("Номер")), q("7"));
    ASSERT_EQ(p.shown().size(), 5u);
    EXPECT_EQ(p.shown()[0].kind, ScriptedPrompts::Kind::Question);
    EXPECT_EQ(p.shown()[0].title, q("Вопрос"));
    EXPECT_EQ(p.shown()[3].kind, ScriptedPrompts::Kind::Error);
    EXPECT_EQ(p.shown()[4].kind, ScriptedPrompts::Kind::TextInput);
    EXPECT_EQ(p.shown()[4].text, q("Номер"));
    EXPECT_EQ(p.unanswered(), 0);
}

TEST(ScriptedPrompts, AnEmptyQueueClosesTheBoxAndIsCounted) {
    ScriptedPrompts p;
    EXPECT_EQ(p.question(q("t"), q("x"), true), Answer::Cancel);
    EXPECT_EQ(p.question(q("t"), q("x"), false), Answer::No);
    EXPECT_FALSE(p.textInput(q("t"), q("x")).has_value());
    EXPECT_FALSE(p.integerInput(q("t"), q("x"), 0, 0, 10).has_value());
    EXPECT_EQ(p.unanswered(), 4);
}

TEST(ScriptedPrompts, AnswersNoBoxCanGiveAreMadePossible) {
    ScriptedPrompts p;
    p.answers = {Answer::Cancel};
    p.integers = {99, -5};
    // A Yes/No box has no Cancel button: closing it answers No.
    EXPECT_EQ(p.question(q("t"), q("x"), false), Answer::No);
    EXPECT_EQ(p.integerInput(q("t"), q("x"), 0, 0, 10), 10);
    EXPECT_EQ(p.integerInput(q("t"), q("x"), 0, 0, 10), 0);
}
