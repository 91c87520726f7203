// The two fixed console screens: help (with one pause) and worked examples.
#pragma once

void ShowHelp();
void ShowExamples();
