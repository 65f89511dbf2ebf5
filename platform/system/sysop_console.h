#pragma once
// What the rooms below the console need of it, answered by the console itself:
// it lies above them, so it tells them how to ask (at start-up, once linked in)
// rather than their reaching up for it. Without a console every answer is no:
// no terminal, nothing drawn.
//
// State owned here: the console's answers, nothing else.
namespace kestrel {

struct ConsoleAnswers {
  bool (*has_terminal)() = nullptr;  // drawing on a terminal now (not headless)
  bool (*draws_on)(int fd) = nullptr;  // drawing on the terminal `fd` is open on
  void (*draw)() = nullptr;  // what changed, onto the terminal (and to a viewer)
};

void AnswerForTheConsole(const ConsoleAnswers& answers);
bool ConsoleHasTerminal();
bool ConsoleDrawsOn(int fd);
void DrawConsole();  // never waits

}  // namespace kestrel
