// Where a job's sorted result is, from the merge to the placed output: one place at a time.
#pragma once

#include <string>
#include <utility>

struct ResultPlace {
  enum class Kind {
    Nowhere,       // not merged yet
    FinalName,     // the merged result under the final temporary name (path)
    BesideOutput,  // complete, next to the output under a name of its own (path), not in place
    Output,        // in place: the output holds it
    Stream,        // written into the output stream, or on its way there: never given twice
  };
  Kind kind = Kind::Nowhere;
  std::string path;

  void Set(Kind k, std::string at = std::string()) {
    kind = k;
    path = std::move(at);
  }
};
