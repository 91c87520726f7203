#include "app/console_sink.h"

#include "platform/console.h"
#include "sort/file_sorter.h"
#include "sort/progress_event.h"

void ShowProgress(const std::string& text) {
  if (IsReadCountMessage(text)) {
    ConsoleWriteLineInPlace(text);
  } else {
    TKzFileSorter::ConsoleProgress(text);
  }
}
