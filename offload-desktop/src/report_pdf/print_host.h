// What the PDF job needs of the window layer: hidden views that load a report page, read their
// address, print to a PDF file and go away. Callable from the job's thread; the window layer
// does the work on its own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace kivo::report_pdf {

struct ViewSize {
  int width = 0;  // logical pixels
  int height = 0;
};

class PrintHost {
 public:
  virtual ~PrintHost() = default;
  // False once the program's main window is gone.
  virtual bool main_window_open() = 0;
  // A hidden view labelled `label`, never shown and never focused, loading `url`, with
  // `init_script` run at the start of each top-level document. The error is the window layer's.
  virtual Status open_view(const std::string& label, const std::string& url, ViewSize size,
                           const std::string& init_script) = 0;
  // The view's current address; an error when it cannot be read just now.
  virtual Result<std::string> view_address(const std::string& label) = 0;
  // Prints the view's page to `pdf` (A4 or letter, portrait, 12 mm margins, backgrounds).
  // `done` is called at most once, with no reason on success; dropping it uncalled means the
  // print will never answer. The error: the request was not taken (`done` is dropped).
  virtual Status print_view(const std::string& label, const std::filesystem::path& pdf, bool letter,
                            std::function<void(std::optional<std::string> reason)> done) = 0;
  // Destroys the view; a view already gone is no error. Also asked after an open_view that
  // failed: a view that the window layer opens after its caller gave up on the answer must go
  // when it arrives.
  virtual void destroy_view(const std::string& label) = 0;
};

}  // namespace kivo::report_pdf
