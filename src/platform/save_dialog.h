// The native save-file dialog, as dm_media_save uses it. The GTK host shows a
// GtkFileChooserNative on the UI thread with overwrite confirmation on; tests
// inject a fake that answers at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"

namespace ornave {

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Asks the user where to save a file named `suggested_name`. May be called
  // from any thread; `done` is called exactly once, from any thread, with the
  // chosen path, nullopt when the user cancels, or an error when the dialog
  // could not be shown.
  virtual void ask(std::string suggested_name, std::function<void(Result<std::optional<std::string>>)> done) = 0;
};

}  // namespace ornave
