// Scanning a large mail folder: ScanFolder of 20,000 messages (about
// 200 MB) against reading the same file sequentially, and against Python's
// mailbox module reading the messages' headers.
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/safefile.h"
#include "mail/mailstore.h"
#include "base/hooks.h"

namespace {

// Owns a temporary directory for the length of main. The path ends in a slash, which is why
// operator/ can simply append a name.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestrel-bench-XXXXXX";
    path = std::string(::mkdtemp(pattern)) + "/";
  }
  ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + name; }
};

void WriteText(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WriteAll(fd, text);
  ::close(fd);
}

// Returns the shortest run in seconds, so one run slowed by other work on the machine does not
// spoil the figure.
double Seconds(const std::function<void()>& work, int runs = 5) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  ScratchDir dir;
  const std::string path = dir / "MAIL0B0B.MFL";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string chunk = "/title Big\r\n";
    // Ordinary text: some lines begin with "F", some hold "From " inside.
    const std::string bodyLines[] = {
        "Further to what we said on the phone, the figures for March are in.",
        "The quick brown fox jumps over the lazy dog, again and again and again.",
        "Quoted text follows. From what I remember, nothing changed at all.",
        "> Forwarded notes: Fred, Frank and Fiona will be there on Friday.",
        "Thanks, and best regards to everyone in the office on the fifth floor.",
    };
    for (int i = 0; i < 20000; ++i) {
      std::string n = std::to_string(i);
      // The "From " at the start of a line opens a message for Python's mbox reader. No body line
      // above starts that way, so the count stays at 20,000.
      chunk += "From sender" + n + " Mon, 1 Jan 2024 10:00:00 GMT\r\n";
      chunk += "From: Sender " + n + " <sender" + n + "@example.org>\r\n";
      chunk += "To: someone@example.org\r\nSubject: Message number " + n + "\r\n";
      // The minute stays within two digits: i = 49 gives 59, i = 50 gives 10 again.
      chunk += "Date: Mon, " + std::to_string(1 + i % 28) + " Jan 2024 10:" + std::to_string(10 + i % 50) +
               ":00 GMT\r\nMessage-ID: <" + n + "@example.org>\r\nX-status: N\r\n\r\n";
      for (int l = 0; l < 135; ++l) chunk += bodyLines[l % 5] + "\r\n";
      // Writing out after each message that takes the chunk past 1 MiB keeps memory small; the
      // write after the loop saves the remainder.
      if (chunk.size() > (1 << 20)) {
        WriteAll(fd, chunk);
        chunk.clear();
      }
    }
    WriteAll(fd, chunk);
    ::close(fd);
  }
  SetReportErrorHook([](std::string_view) {});  // the list holds 16380: the rest is counted only

  // Volatile, so the stores of the results have to be made and the timed work counts as used.
  volatile long sink = 0;
  double read = Seconds([&] {
    int fd = ::open(path.c_str(), O_RDONLY);
    char buf[8192];
    long n, total = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) total += n;
    ::close(fd);
    sink = total;
  });

  // Loading and selecting the folder happen before the clock starts; only ScanFolder is timed.
  MailStore store(dir.path);
  store.LoadFolders();
  store.SelectFolder(0);
  double scan = Seconds([&] {
    store.ScanFolder();
    sink = static_cast<long>(store.items.Count());
  });

  // Written after LoadFolders has run, and removed with the directory.
  std::string script = dir / "scan.py";
  WriteText(script,
                 "import mailbox, sys\n"
                 "box = mailbox.mbox(sys.argv[1], create=False)\n"
                 "n = 0\n"
                 "for key in box.iterkeys():\n"
                 "    f = box.get_file(key)\n"
                 "    headers = {}\n"
                 "    for line in f:\n"
                 "        if line in (b'\\r\\n', b'\\n'): break\n"
                 "        name, _, value = line.partition(b':')\n"
                 "        headers[name.lower()] = value.strip()\n"
                 "    n += 1 if b'subject' in headers else 0\n"
                 "    f.close()\n"
                 "print(n)\n");
  std::string command = "/usr/bin/python3 " + script + " " + path + " > /dev/null";
  // One run only. The time includes starting the interpreter and mailbox's own search for the
  // message starts, besides reading the headers.
  double python = Seconds([&] { std::system(command.c_str()); }, 1);

  std::printf("mail.folder_scan_s %.3f s\n", scan);
  std::printf("mail.folder_read_s %.3f s\n", read);
  std::printf("mail.folder_python_s %.3f s\n", python);
  std::printf("mail.folder_scan_vs_read %.2f ratio\n", scan / read);
  // Below 1 means that ScanFolder was faster than the script.
  std::printf("mail.folder_scan_vs_python %.3f ratio\n", scan / python);
  return 0;
}
