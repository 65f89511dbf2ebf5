/*
 * Plays the caller's side of telnet: FromDoor strips the protocol from the raw stream and returns
 * the data, while answers to the door's option requests gather in replies. The parse state is kept
 * between calls, so a command may be split across two reads.
 */
#include "support/telnet_caller.h"

namespace kestrel::testing {
namespace {

constexpr unsigned char kIac = 0xFF, kWill = 0xFB, kWont = 0xFC, kDo = 0xFD, kDont = 0xFE, kSb = 0xFA,
                        kSe = 0xF0;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3;

}  // namespace

std::string TelnetCaller::FromDoor(std::string_view raw) {
  std::string data;
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case kData:
        if (c == kIac)
          state_ = kCommand;
        else
          data.push_back(ch);
        break;
      case kCommand:
        if (c == kIac) {
          data.push_back(ch);
          state_ = kData;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = kOption;
        } else {
          state_ = c == kSb ? kSub : kData;
        }
        break;
      case kOption:
        Answer(verb_, c);
        state_ = kData;
        break;
      case kSub:
        if (c == kIac) state_ = kSubIac;
        break;
      case kSubIac:
        // Only SE after IAC ends a subnegotiation; any other byte, a second 0xFF too, goes back to
        // skipping.
        state_ = c == kSe ? kData : kSub;
        break;
    }
  }
  return data;
}

std::string TelnetCaller::ToDoor(std::string_view data) {
  std::string raw;
  for (char c : data) {
    raw.push_back(c);
    // A data byte 0xFF is doubled, so 41 FF 42 goes out as 41 FF FF 42.
    if (static_cast<unsigned char>(c) == kIac) raw.push_back(c);
  }
  return raw;
}

void TelnetCaller::Reply(unsigned char verb, unsigned char option) {
  replies.push_back(static_cast<char>(kIac));
  replies.push_back(static_cast<char>(verb));
  replies.push_back(static_cast<char>(option));
}

void TelnetCaller::Answer(unsigned char verb, unsigned char option) {
  // An option is answered once per direction, refused or not, so the two ends cannot go on
  // acknowledging each other. A first FF FB 01 from the door gets FF FD 01.
  if (verb == kDo && !mine_[option]) {
    bool yes = option == kBinary || option == kSga;
    mine_[option] = true;
    Reply(yes ? kWill : kWont, option);
    if (yes && option == kBinary) door_takes_binary = true;
  } else if (verb == kWill && !theirs_[option]) {
    bool yes = option == kBinary || option == kEcho || option == kSga;
    theirs_[option] = true;
    Reply(yes ? kDo : kDont, option);
    if (yes && option == kBinary) door_sends_binary = true;
  }
}

}  // namespace kestrel::testing
