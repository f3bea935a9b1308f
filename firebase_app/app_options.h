// The identifiers that tie one Firebase app to its cloud project, and their
// loading from a Google services configuration file. AppOptions is a plain
// value; the loading functions keep no shared state beyond logging and may
// run on any thread, one call per options object at a time.
#ifndef FIREBASE_APP_APP_OPTIONS_H_
#define FIREBASE_APP_APP_OPTIONS_H_

#include <string>

namespace firebase {

class AppOptions {
 public:
  const std::string& package_name() const { return package_name_; }
  void set_package_name(std::string value) { package_name_ = std::move(value); }
  const std::string& api_key() const { return api_key_; }
  void set_api_key(std::string value) { api_key_ = std::move(value); }
  const std::string& app_id() const { return app_id_; }
  void set_app_id(std::string value) { app_id_ = std::move(value); }
  const std::string& database_url() const { return database_url_; }
  void set_database_url(std::string value) { database_url_ = std::move(value); }
  const std::string& tracking_id() const { return tracking_id_; }
  void set_tracking_id(std::string value) { tracking_id_ = std::move(value); }
  const std::string& messaging_sender_id() const {
    return messaging_sender_id_;
  }
  void set_messaging_sender_id(std::string value) {
    messaging_sender_id_ = std::move(value);
  }
  const std::string& storage_bucket() const { return storage_bucket_; }
  void set_storage_bucket(std::string value) {
    storage_bucket_ = std::move(value);
  }
  const std::string& project_id() const { return project_id_; }
  void set_project_id(std::string value) { project_id_ = std::move(value); }

  // Reads the fields a configuration file supplies into `options`; fields it
  // does not supply keep their values. Returns `options`, or null when the
  // text is not a usable configuration (what was read stays written).
  static AppOptions* ParseJsonConfig(const char* config, AppOptions* options);
  // Reads a configuration file of at most 512000 bytes (UTF-8 path).
  static bool LoadFromFile(const char* path, AppOptions* options);
  // Tries "google-services-desktop.json", then "google-services.json", in
  // the current working directory.
  static AppOptions* LoadDefault(AppOptions* options);

  // Completes empty app ID, API key and project ID from the default file;
  // true when all three are then set.
  bool FillRequiredFromDefaults();

 private:
  std::string package_name_;
  std::string api_key_;
  std::string app_id_;
  std::string database_url_;
  std::string tracking_id_;
  std::string messaging_sender_id_;
  std::string storage_bucket_;
  std::string project_id_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_APP_OPTIONS_H_
