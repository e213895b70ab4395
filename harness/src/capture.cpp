/*
 * Swaps the buffers of std::cout, std::cerr and std::clog for dispatching buffers, each of which
 * forwards to that stream's original buffer, and puts the originals back on destruction. A Scope
 * points a thread-local sink at a string and remembers the previous sink, so scopes nest. While a
 * sink is set, this thread's writes to any of the three streams are appended to it; otherwise they
 * pass through to the original buffer.
 */
#include "capture.hpp"

#include <iostream>

namespace harness {
namespace {

// Null while no Scope is active on this thread, which makes every write pass through.
thread_local std::string* current_sink = nullptr;

}  // namespace

OutputCapture::OutputCapture()
    : original_cout_(std::cout.rdbuf()),
      original_cerr_(std::cerr.rdbuf()),
      original_clog_(std::clog.rdbuf()),
      cout_dispatch_(original_cout_),
      cerr_dispatch_(original_cerr_),
      clog_dispatch_(original_clog_) {
  std::cout.rdbuf(&cout_dispatch_);
  std::cerr.rdbuf(&cerr_dispatch_);
  std::clog.rdbuf(&clog_dispatch_);
}

OutputCapture::~OutputCapture() {
  std::cout.rdbuf(original_cout_);
  std::cerr.rdbuf(original_cerr_);
  std::clog.rdbuf(original_clog_);
}

OutputCapture::Scope::Scope(std::string& sink) noexcept : previous_(current_sink) {
  current_sink = &sink;
}

OutputCapture::Scope::~Scope() {
  current_sink = previous_;
}

OutputCapture::DispatchBuf::int_type OutputCapture::DispatchBuf::overflow(int_type ch) {
  // An EOF put writes nothing and reports success, as the streambuf contract asks.
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return traits_type::not_eof(ch);
  }
  if (current_sink != nullptr) {
    current_sink->push_back(traits_type::to_char_type(ch));
    return ch;
  }
  return fallback_->sputc(traits_type::to_char_type(ch));
}

std::streamsize OutputCapture::DispatchBuf::xsputn(const char* data, std::streamsize count) {
  if (current_sink != nullptr) {
    current_sink->append(data, static_cast<std::size_t>(count));
    return count;
  }
  return fallback_->sputn(data, count);
}

// A sink has nothing to flush, so success is reported without touching the real stream.
int OutputCapture::DispatchBuf::sync() {
  return current_sink != nullptr ? 0 : fallback_->pubsync();
}

}  // namespace harness
