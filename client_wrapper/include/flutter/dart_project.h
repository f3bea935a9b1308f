// The Dart program to run: where its assets, ICU data and compiled library
// are, and what it is given at start. A plain value; copy it freely.
#ifndef FLUTTER_DART_PROJECT_H_
#define FLUTTER_DART_PROJECT_H_

#include <string>
#include <vector>

namespace flutter {

class DartProject {
 public:
  // The three paths are `base_directory` followed by "\flutter_assets",
  // "\icudtl.dat" and "\app.so", exactly as given.
  explicit DartProject(const std::wstring& base_directory)
      : assets_path_(base_directory + L"\\flutter_assets"),
        icu_data_path_(base_directory + L"\\icudtl.dat"),
        aot_library_path_(base_directory + L"\\app.so") {}

  void set_dart_entrypoint_arguments(std::vector<std::string> arguments) {
    dart_entrypoint_arguments_ = std::move(arguments);
  }

  const std::wstring& assets_path() const { return assets_path_; }
  const std::wstring& icu_data_path() const { return icu_data_path_; }
  const std::wstring& aot_library_path() const { return aot_library_path_; }
  const std::string& dart_entrypoint() const { return dart_entrypoint_; }
  // UTF-8, in command-line order.
  const std::vector<std::string>& dart_entrypoint_arguments() const {
    return dart_entrypoint_arguments_;
  }
  int32_t engine_option_1() const { return engine_option_1_; }
  int32_t engine_option_2() const { return engine_option_2_; }

 private:
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  std::string dart_entrypoint_;
  std::vector<std::string> dart_entrypoint_arguments_;
  int32_t engine_option_1_ = 0;
  int32_t engine_option_2_ = 0;
};

}  // namespace flutter

#endif  // FLUTTER_DART_PROJECT_H_
