#include "platform/system/sysop_console.h"

namespace kestrel {
namespace {

// Constant-initialized, so a registration made while other files start up finds it ready.
constinit ConsoleAnswers g_answers{};

}  // namespace

void AnswerForTheConsole(const ConsoleAnswers& answers) { g_answers = answers; }

bool ConsoleHasTerminal() { return g_answers.has_terminal != nullptr && g_answers.has_terminal(); }

bool ConsoleDrawsOn(int fd) { return g_answers.draws_on != nullptr && g_answers.draws_on(fd); }

void DrawConsole() {
  if (g_answers.draw != nullptr) g_answers.draw();
}

}  // namespace kestrel
