// The windows of the data-root choice at start-up: the chooser ("Choose
// Where Tovrin Stores Your Data") over the DataRootChooser of
// state/data_root.h, and the error, information, retry and yes/no
// questions that choose_data_root asks.  Everything they decide is in
// DataRootChooser; this only binds it to widgets.  Used once by the
// desktop application's start-up.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

#include "desktop/desktop_context.h"
#include "state/data_root.h"

namespace tovrin {

class WidgetDataRootDialogs : public DataRootDialogs {
 public:
  // `on_chooser_shown` lets tests drive the modal chooser once it is up.
  WidgetDataRootDialogs(QWidget* parent, DesktopContext& context,
                        std::function<void(QDialog&)> on_chooser_shown = nullptr);

  void show_error(const std::string& title, const std::string& message) override;
  void show_information(const std::string& title, const std::string& message) override;
  bool ask_retry(const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  std::optional<std::filesystem::path> run_chooser(DataRootChooser& chooser) override;

 private:
  QWidget* parent_;
  DesktopContext& context_;
  std::function<void(QDialog&)> on_chooser_shown_;
};

}  // namespace tovrin
