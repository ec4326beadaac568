// What the shell's stand-ins share: the root's script, the request log and the person's opener.
// Reentrant.
#pragma once

#include "platform/shellseed.h"

namespace plat::shell {

Answers CurrentAnswers();
// False when the step is not scripted; else its answer.
bool DesktopAnswer(DesktopStep step, HRESULT& hr, bool& noObject);
void Record(const Request& request);
// With QV_SHELL_OPEN=xdg-open, an http or https address goes to xdg-open (started in the
// background, never waited for); anything else is left alone.
void OpenForPerson(const std::u16string& address);

}  // namespace plat::shell
