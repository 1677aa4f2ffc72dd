// MaintStartup: the start-up of the maintenance program (KVMaint).
//
//   1  the application title, caption of the plain message boxes;
//   2  the data module: the data folder through the alias Tosho, as the desk finds it; a
//      missing alias or table is told, and the window then opens with its commands off;
//   3  the window TF_Mente (its FormCreate fills the year range and the backup folder);
//   4  the progress window MessageForm, and the settings form SetupForm (never shown: the
//      password guard reads the administrator password through it).
//
// The object owns what it creates; keep it alive for the whole run. Closing the window
// quits the application's event loop.
//
// User-interface thread only; needs a QApplication.
#pragma once

#include <memory>

namespace kv::forms {
class TMessageForm;
class TSetupForm;
}  // namespace kv::forms

namespace kv::maint {

class TDataModule_KV;
class TF_Mente;

inline constexpr char kAppTitle[] = "キラベル(Kiravel)のデータメンテナンス";

class MaintStartup {
 public:
  MaintStartup();
  ~MaintStartup();
  MaintStartup(const MaintStartup&) = delete;
  MaintStartup& operator=(const MaintStartup&) = delete;

  // Runs the start-up and shows the window; the caller then runs the event loop.
  void Run();

  TF_Mente* main_form() const { return mente_.get(); }
  TDataModule_KV* data_module() const { return data_module_.get(); }

 private:
  std::unique_ptr<TDataModule_KV> data_module_;
  std::unique_ptr<TF_Mente> mente_;
  std::unique_ptr<kv::forms::TMessageForm> message_form_;
  std::unique_ptr<kv::forms::TSetupForm> setup_form_;
};

}  // namespace kv::maint
