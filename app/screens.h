// The two fixed console screens: help (with one pause) and worked examples.
#pragma once

// Whether the help screen stops for the user between its two halves.
enum class HelpPause { Wait, Skip };

// Without the pause its prompt goes too, so that the screen can be read through a pipe.
void ShowHelp(HelpPause pause);
void ShowExamples();
