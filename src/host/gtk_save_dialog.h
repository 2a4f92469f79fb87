// SaveDialog on GTK: a GtkFileChooserNative (the desktop portal when there is
// one) shown on the UI thread, modal to the main window, with overwrite
// confirmation on.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/save_dialog.h"

namespace ornave::host {

class GtkSaveDialog final : public SaveDialog {
 public:
  // `parent` is asked on the UI thread for the window to attach to (may be null).
  explicit GtkSaveDialog(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void ask(std::string suggested_name, std::function<void(Result<std::optional<std::string>>)> done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace ornave::host
