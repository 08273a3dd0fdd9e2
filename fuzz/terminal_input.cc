// The same bytes give the same events however they are cut, no control character is taken for
// typing, and giving up always leaves the decoder ready for the next key.

#include "fuzz/fuzz.h"
#include "term/input.h"

namespace tovak::fuzz {
namespace {

std::vector<term::Event> decode(std::string_view input, size_t piece_size) {
  term::InputDecoder decoder;
  std::vector<term::Event> events;
  const auto drain = [&] {
    while (auto event = decoder.next()) events.push_back(*std::move(event));
  };
  for (size_t start = 0; start < input.size(); start += piece_size) {
    decoder.feed(input.substr(start, piece_size));
    drain();
  }
  while (decoder.incomplete()) {
    if (auto event = decoder.give_up()) events.push_back(*std::move(event));
    drain();
  }
  return events;
}

}  // namespace

void Fuzz(std::string_view input) {
  const auto events = decode(input, input.size());
  Require(events == decode(input, 1));
  for (const term::Event& event : events) {
    if (const auto* key = std::get_if<term::Key>(&event); key && key->is(term::KeyCode::kChar)) {
      Require(key->character >= U' ' && key->character != 0x7f && key->character <= 0x10ffff);
    } else if (const auto* mouse = std::get_if<term::Mouse>(&event)) {
      Require(mouse->column >= 0 && mouse->row >= 0);
    }
  }
}

}  // namespace tovak::fuzz
