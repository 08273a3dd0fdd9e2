/*
 * Checks the decoder from outside, through feed(), next() and give_up(). The helper decode() plays
 * the reader: it feeds pieces of a given size, drains next() after each and ends with give_up(),
 * as if no more bytes came. The tests then compare whole lists of events, the size of a paste, or
 * a property of every key.
 */
#include "term/input.h"

#include <random>

#include "base/testing/testing.h"

namespace tovak::term {
namespace {

using enum KeyCode;
using Events = std::vector<Event>;

Events decode(std::string_view bytes, size_t piece) {
  InputDecoder decoder;
  Events events;
  for (size_t i = 0; i < bytes.size(); i += piece) {
    decoder.feed(bytes.substr(i, piece));
    while (auto event = decoder.next()) events.push_back(*event);
  }
  // Yields a lone Esc or a paste without an end; with nothing left over it returns no event.
  if (auto event = decoder.give_up()) events.push_back(*event);
  EXPECT_FALSE(decoder.incomplete());
  return events;
}

TEST(InputDecoder, ReadsTheSameHoweverTheBytesAreCut) {
  // The inputs are built from plain literals, so a NUL byte inside one would end it early.
  const std::pair<std::string_view, Events> cases[] = {
      {"aÄZ", {Key('a'), Key(U'Ä'), Key('Z', kShift)}},
      {"\r\t\b\x7f", {Key(kEnter), Key(kTab), Key(kBackspace), Key(kBackspace)}},
      {"\x03\x1bx", {Key('c', kControl), Key('x', kAlt)}},
      {"\x1b", {Key(kEsc)}},
      {"\x1b\x1b[A", {Key(kEsc), Key(kUp)}},
      {"\x1bOB\x1b[1;5C\x1b[3;2~", {Key(kDown), Key(kRight, kControl), Key(kDelete, kShift)}},
      {"\x1b[Z\x1b\t", {Key(kBackTab, kShift), Key(kBackTab, kShift)}},
      {"\x1bOQ\x1b[12~\x1b[[B", {Key(kF2), Key(kF2), Key(kF2)}},
      {"\x1b[13;2u\x1b[27;6;90~", {Key(kEnter, kShift), Key('z', kControl | kShift)}},
      {"\x1b[<0;10;5M", {Mouse{MouseKind::kDown, MouseButton::kLeft, 9, 4}}},
      {"\x1b[<18;300;1m", {Mouse{MouseKind::kUp, MouseButton::kRight, 299, 0, kControl}}},
      {"\x1b[<35;0;0M", {Mouse{MouseKind::kMoved}}},
      {"\x1b[97;2;3M", {Mouse{MouseKind::kScrollDown, MouseButton::kNone, 1, 2}}},
      {"\x1b[M@\xe8!", {Mouse{MouseKind::kDrag, MouseButton::kLeft, 199, 0}}},
      {"\x1b[200~a\r\x1b[A\x1b[201~b", {Paste{"a\r\x1b[A"}, Key('b')}},
      {"\x1b[200~never ended", {Paste{"never ended"}}},
      // What means nothing leaves nothing behind.
      {"\x1b[?62;4c\x1b[I\x1b[99999999999~\x1b[12;40Rq", {Key('q')}},
      {"\x1b]11;rgb:0/0/0\a\x1bP1$r\x1b\\q", {Key('q')}},
      {"\xff\xc3q\x1b[1;", {Key('q')}},
      {"\x1b[1\x03", {Key('c', kControl)}},
  };
  for (const auto& [bytes, events] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // One byte at a time stops next() at every possible cut; the whole input at once never leaves
    // it waiting in the middle.
    EXPECT_EQ(decode(bytes, 1), events);
    EXPECT_EQ(decode(bytes, bytes.size()), events);
  }
}

TEST(InputDecoder, BoundsAPaste) {
  const Events events = decode("\x1b[200~" + std::string(3 << 20, 'x') + "\x1b[201~q", 4096);
  ASSERT_EQ(events.size(), 2u);
  // The text stops at the limit, and the 'q' as second event shows that the excess was consumed
  // and not typed.
  EXPECT_EQ(std::get<Paste>(events[0]).text.size(), 1u << 20);
}

TEST(InputDecoder, NoiseNeverTypesAControlCharacter) {
  // ESC and '[' appear twice to make sequences more frequent; \xc2\x9b is the control character
  // 0x9b in UTF-8.
  constexpr std::string_view kAlphabet = "\x1b\x1b[[O<;0127Mmu~\xc2\x9b\xf0\x01";
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(1);
  std::string noise(50'000, ' ');
  for (char& byte : noise) byte = kAlphabet[random() % kAlphabet.size()];
  for (const Event& event : decode(noise, 7)) {
    const auto* key = std::get_if<Key>(&event);
    // The byte 0x01 must arrive as 'a' with kControl, not as character 1.
    if (key && key->is(kChar)) ASSERT_TRUE(key->character >= ' ' && key->character != 0x9b);
  }
}

}  // namespace
}  // namespace tovak::term
