// Where a listing's text goes: a stream (zelk-asm's file) or a string (the page's).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace zelk::assembler {

// Takes the listing's text piece by piece, in order. Only StreamListing writes to a stream, so
// that a program that lists into a string (the page's module) links no stream and no locale.
class ListingOut {
 public:
  virtual void Write(std::string_view text) = 0;
  virtual bool Failed() const = 0;  // nothing more need be written
  virtual void Flush() {}

 protected:
  ~ListingOut() = default;
};

class StreamListing final : public ListingOut {
 public:
  explicit StreamListing(std::ostream& out) : out_(out) {}
  void Write(std::string_view text) override {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  bool Failed() const override { return !out_; }
  void Flush() override { out_.flush(); }

 private:
  std::ostream& out_;
};

class StringListing final : public ListingOut {
 public:
  void Write(std::string_view text) override { text_ += text; }
  bool Failed() const override { return false; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace zelk::assembler
