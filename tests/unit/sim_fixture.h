// Starts the simulated host (sim/simhost serve) for a test and points the
// platform layer at it (QVS_ROOT). Control commands go to the simulator's
// control socket as JSON lines.
#pragma once
#include <string>
#include <vector>

class SimHost {
 public:
  // overrides_json: a JSON object deep-merged over the default profile ("" for none).
  explicit SimHost(const std::string& overrides_json = "");
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& root() const { return root_; }
  // Sends one JSON command, returns the JSON reply line ("" when the simulator is gone).
  std::string ctl(const std::string& json);
  // The simulator's packet log lines (JSON), in order.
  std::vector<std::string> packets() const;
  // The simulated host's syslog lines (JSON), in order.
  std::vector<std::string> syslog() const;

 private:
  std::string root_;
  int pid_ = -1;
};

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir(const char* tag);
void remove_tree(const std::string& path);
// The text of a string field, or the digits of a number field, of a flat JSON line.
std::string json_field(const std::string& json, const std::string& key);
std::vector<std::string> read_lines(const std::string& path);
