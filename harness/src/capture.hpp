#pragma once

#include <iosfwd>
#include <streambuf>
#include <string>

namespace harness {

// Sends what the current thread writes to std::cout, std::cerr and std::clog into a buffer of its
// own while a case runs; other threads' writes pass through unchanged.
class OutputCapture {
 public:
  OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  ~OutputCapture();

  // The stream buffer that reaches the real standard output.
  std::streambuf* console() const noexcept { return original_cout_; }

  // Captures this thread's output into `sink` until the returned guard ends.
  class Scope {
   public:
    explicit Scope(std::string& sink) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    std::string* previous_;
  };

 private:
  class DispatchBuf : public std::streambuf {
   public:
    explicit DispatchBuf(std::streambuf* fallback) noexcept : fallback_(fallback) {}

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* fallback_;
  };

  std::streambuf* original_cout_;
  std::streambuf* original_cerr_;
  std::streambuf* original_clog_;
  DispatchBuf cout_dispatch_;
  DispatchBuf cerr_dispatch_;
  DispatchBuf clog_dispatch_;
};

}  // namespace harness
