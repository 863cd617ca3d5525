#pragma once

namespace platform {

// The debugger output: OutputDebugStringA on Windows, standard error elsewhere, or the sink
// that a test installed.
void DebugOutput(const char* text);

using DebugSink = void (*)(const char* text, void* context);
// Replaces where DebugOutput goes; a null sink restores the default.
void SetDebugSink(DebugSink sink, void* context);

}  // namespace platform
