// The whole Windows program around a given power layer: the platform objects,
// the logic, the start-up sequence and the message loop.
#pragma once

#include "platform/windows_power.h"

struct HINSTANCE__;

namespace quillamar::win32 {

// Runs the program until it ends; gives the process's exit code.
int RunProgram(HINSTANCE__* instance, platform::WindowsPower& power);

} // namespace quillamar::win32
