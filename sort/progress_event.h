// The progress sink: one call per progress message. An empty event is not assigned, and senders
// test that before building a message.
#pragma once

#include <functional>
#include <string>

using TProgressEvent = std::function<void(const std::string& text)>;
