// A stand-in for kivo's recognizer child, run as `<this> <address-space bytes> <model> <hint>`
// like `kivo --recognize`. It reads the samples to their end, then does what the "model" file
// says on its first line, the rest of the file being the action's argument:
//   answer   write the rest as the transcript
//   report   write "samples=<n> first=<v> last=<v> hint=<hint in hex> memory=<bytes>"
//   fail     exit 3 (a failure the recognizer reports) with the rest as the reason
//   abort    abort(); segv: a segmentation fault; exit7: exit code 7
//   sleep    sleep for a minute before answering (past any test's deadline)
//   flood    write without end
//   process  write "fds=<open descriptors> leader=<1 when it leads its process group>"
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string input;
  char buf[65536];
  for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;)
    input.append(buf, static_cast<std::size_t>(n));
  std::vector<float> samples(input.size() / 4);
  std::memcpy(samples.data(), input.data(), samples.size() * 4);

  std::string script;
  {
    std::ifstream in(argv[2], std::ios::binary);
    script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto eol = script.find('\n');
  const std::string action = script.substr(0, eol);
  const std::string rest = eol == std::string::npos ? "" : script.substr(eol + 1);

  auto say = [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  if (action == "answer") {
    say(rest);
  } else if (action == "report") {
    std::string hint;
    for (const char* c = argv[3]; *c; ++c) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
      hint += hex;
    }
    char line[512];
    std::snprintf(line, sizeof line, "samples=%zu first=%g last=%g hint=%s memory=%s",
                  samples.size(), samples.empty() ? 0.0 : samples.front(),
                  samples.empty() ? 0.0 : samples.back(), hint.c_str(), argv[1]);
    say(line);
  } else if (action == "fail") {
    std::fprintf(stderr, "%s", rest.c_str());
    return 3;
  } else if (action == "abort") {
    std::fprintf(stderr, "stand-in: aborting as asked\n");
    std::abort();
  } else if (action == "segv") {
    ::raise(SIGSEGV);
  } else if (action == "exit7") {
    return 7;
  } else if (action == "sleep") {
    ::sleep(60);
    say("too late");
  } else if (action == "process") {
    std::string fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      const int own = ::dirfd(d);
      std::vector<int> open;
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
          open.push_back(std::atoi(e->d_name));
      ::closedir(d);
      std::sort(open.begin(), open.end());
      for (int fd : open) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
    }
    say("fds=" + fds + " leader=" + (::getpgrp() == ::getpid() ? "1" : "0"));
  } else if (action == "flood") {
    const std::string piece(65536, 'a');
    for (;;) say(piece);
  } else {
    return 3;
  }
  return 0;
}
