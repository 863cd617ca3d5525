// Message boxes as prompts on the terminal.
#include <cstdio>
#include <unistd.h>

#include "platform/Hooks.h"

namespace platform {

namespace {

struct Choice {
  char key;
  const char* label;
  int answer;
};

// The answers of each button set, first one the default.
int Choices(std::uint32_t style, Choice out[3]) {
  // Only the low four bits pick the button set, so 0x34 is looked up as 4 and the higher bits
  // change nothing here.
  switch (style & 0xF) {
    case mbOkCancel:
      out[0] = {'o', "[o]k", answerOk};
      out[1] = {'c', "[c]ancel", answerCancel};
      return 2;
    case mbAbortRetryIgnore:
      out[0] = {'a', "[a]bort", answerAbort};
      out[1] = {'r', "[r]etry", answerRetry};
      out[2] = {'i', "[i]gnore", answerIgnore};
      return 3;
    case mbYesNoCancel:
      out[0] = {'y', "[y]es", answerYes};
      out[1] = {'n', "[n]o", answerNo};
      out[2] = {'c', "[c]ancel", answerCancel};
      return 3;
    case mbYesNo:
      out[0] = {'y', "[y]es", answerYes};
      out[1] = {'n', "[n]o", answerNo};
      return 2;
    case mbRetryCancel:
      out[0] = {'r', "[r]etry", answerRetry};
      out[1] = {'c', "[c]ancel", answerCancel};
      return 2;
    default: out[0] = {'o', "[o]k", answerOk}; return 1;
  }
}

}  // namespace

// A registered responder answers instead of the terminal, and nothing is printed then.
int ShowMessageBox(const char* text, const char* caption, std::uint32_t style) {
  auto& hooks = detail::Hooks();
  if (hooks.responder != nullptr) return hooks.responder(text, caption, style, hooks.responderContext);

  Choice choices[3];
  int count = Choices(style, choices);
  std::fprintf(stderr, "\n== %s ==\n%s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  // The text is already printed here. With one button, or with standard input that is no terminal,
  // the first choice is returned without waiting for anyone.
  if (count == 1 || !isatty(STDIN_FILENO)) return choices[0].answer;
  for (;;) {
    for (int i = 0; i < count; ++i) std::fprintf(stderr, "%s%s", i ? " " : "", choices[i].label);
    std::fputs("? ", stderr);
    char line[64];
    // End of input or a read error takes the default; asking again could loop forever.
    if (std::fgets(line, sizeof line, stdin) == nullptr) return choices[0].answer;
    // Only the first character counts, and setting bit 0x20 folds upper case: 'Y' (0x59) becomes
    // 'y' (0x79). An empty line gives 0x2A, which matches no key, so the question is repeated.
    for (int i = 0; i < count; ++i)
      if ((line[0] | 0x20) == choices[i].key) return choices[i].answer;
  }
}

}  // namespace platform
