/*
 * Turns exceptions that escape a thread, and calls of std::terminate, into a PanikInfo that is
 * handed to one process-wide hook. fuehre_thread_aus and the terminate handler both go through
 * melde_panik, which builds the info and calls a copy of the current hook. The installed hook
 * keeps the text, writes a report where needed and then calls the hook it replaced. Hook and last
 * text each have their own mutex, while the thread name is thread-local, so the info has to be
 * built on the thread that failed.
 */
#include "kadu-daten/protokoll/panik.hpp"

#include "kadu-daten/protokoll/fehlerbericht.hpp"

#include <cerrno>
#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kadu_daten {

namespace {

// Empty until setze_threadname runs on this thread; threadname then falls back to other sources.
thread_local std::optional<std::string> eigener_name;

std::mutex& panik_platz_sperre() {
  static std::mutex sperre;
  return sperre;
}
std::optional<std::string>& panik_platz() {
  static std::optional<std::string> platz;
  return platz;
}

std::mutex& hook_sperre() {
  static std::mutex sperre;
  return sperre;
}
// Hands out a reference to shared state, so callers hold hook_sperre while using it. The initial
// value writes to stderr, which covers panics before any hook is installed.
PanikHook& aktueller_hook() {
  static PanikHook hook = standard_panik_hook();
  return hook;
}

std::terminate_handler vorheriger_terminate = nullptr;

// On Linux the main thread's thread id equals the process id.
bool ist_hauptthread() { return ::syscall(SYS_gettid) == ::getpid(); }

// "modul(_ZN...+0x12) [0x...]" -> "modul(kadu_daten::f()+0x12) [0x...]"
std::string entwirre(const char* zeile) {
  std::string text(zeile);
  const std::size_t auf = text.find('(');
  const std::size_t plus = text.find('+', auf);
  // Lines without a symbol name, such as "modul(+0x12) [0x...]", are returned unchanged.
  if (auf == std::string::npos || plus == std::string::npos || plus == auf + 1) return text;
  const std::string name = text.substr(auf + 1, plus - auf - 1);
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it has to be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> lesbar(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
  if (status != 0 || !lesbar) return text;
  return text.substr(0, auf + 1) + lesbar.get() + text.substr(plus);
}

[[noreturn]] void bei_terminate() {
  // If reporting itself ends in std::terminate, the second entry on this thread skips the report
  // instead of recursing.
  static thread_local bool schon = false;
  if (!schon) {
    schon = true;
    melde_panik(std::current_exception());
  }
  if (vorheriger_terminate != nullptr) vorheriger_terminate();
  // A terminate handler must not return, so this also covers a previous handler that does.
  std::abort();
}

}  // namespace

// The backtrace is taken during construction because the throwing frames are still on the stack;
// in a catch block they are already unwound.
Programmfehler::Programmfehler(const std::string& meldung, std::source_location ort)
    : std::logic_error(meldung), ort_(ort), backtrace_(erfasse_backtrace()) {}

// The default for ort is evaluated at the call site, so the report names the caller of panik and
// not this line.
void panik(const std::string& meldung, std::source_location ort) { throw Programmfehler(meldung, ort); }

// Keeps the full name for reports and gives pthread a cut one: "automatische-sicherung" becomes
// "automatische-si" there. If byte 15 continues a character, the cut moves back to that
// character's first byte.
void setze_threadname(std::string name) {
  // pthread kennt nur 15 Bytes; an einer UTF-8-Grenze kuerzen.
  std::size_t laenge = std::min<std::size_t>(name.size(), 15);
  while (laenge > 0 && laenge < name.size() && (static_cast<unsigned char>(name[laenge]) & 0xC0) == 0x80) --laenge;
  ::pthread_setname_np(::pthread_self(), name.substr(0, laenge).c_str());
  eigener_name = std::move(name);
}

std::string threadname() {
  if (eigener_name) return *eigener_name;
  if (ist_hauptthread()) return "main";
  // Threads, die ausserhalb (etwa in einer Plattform-Schicht) nur per pthread benannt
  // wurden; ein unbenannter Thread traegt den Programmnamen.
  char name[16] = {};
  // The program name is cut to 15 bytes too, since the thread name it is compared with can be no
  // longer.
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 && name[0] != '\0' &&
      std::string_view(name) != std::string_view(program_invocation_short_name).substr(0, 15)) {
    return name;
  }
  return "(ohne Namen)";
}

std::string erfasse_backtrace() {
  void* rahmen[128];
  const int anzahl = ::backtrace(rahmen, 128);
  // backtrace_symbols returns one malloc block holding pointers and strings, so only the outer
  // pointer is freed. If it returns null, each frame is printed as "?".
  std::unique_ptr<char*, decltype(&std::free)> namen(::backtrace_symbols(rahmen, anzahl), &std::free);
  std::string text;
  for (int i = 0; i < anzahl; ++i) {
    text += "  " + std::to_string(i) + ": ";
    text += namen ? entwirre(namen.get()[i]) : std::string("?");
    text += "\n";
  }
  return text;
}

PanikInfo panik_info(std::exception_ptr ausnahme) {
  PanikInfo info{"(keine Meldung)", "(unbekannt)", threadname(), {}};
  bool mit_backtrace = false;
  if (ausnahme) {
    // Rethrowing is how the type behind an exception_ptr is found. Programmfehler has to come
    // before std::exception, its base, or place and original backtrace would be lost.
    try {
      std::rethrow_exception(ausnahme);
    } catch (const Programmfehler& f) {
      info.meldung = f.what();
      info.ort = std::string(f.ort().file_name()) + ":" + std::to_string(f.ort().line()) + ":" +
                 std::to_string(f.ort().column());
      info.backtrace = f.backtrace();
      mit_backtrace = true;
    } catch (const std::exception& f) {
      info.meldung = f.what();
    } catch (const std::string& text) {
      info.meldung = text;
    } catch (const char* text) {
      // Building a std::string from a null pointer is undefined, so the default text stays.
      if (text != nullptr) info.meldung = text;
    } catch (...) {
      // Andere Typen tragen keinen Text: "(keine Meldung)".
    }
  }
  // For other exceptions this shows where the panic is being reported, not where it was thrown.
  if (!mit_backtrace) info.backtrace = erfasse_backtrace();
  return info;
}

std::string panik_text(const PanikInfo& info) {
  return "Panik: " + info.meldung + "\nOrt: " + info.ort + "\nThread: " + info.thread + "\n\nBacktrace:\n" +
         info.backtrace;
}

void setze_letzte_panik(std::string text) {
  std::lock_guard sperre(panik_platz_sperre());
  panik_platz() = std::move(text);
}

std::optional<std::string> nimm_letzte_panik() {
  std::lock_guard sperre(panik_platz_sperre());
  // Reading and clearing happen under one lock, so each text reaches only one taker.
  return std::exchange(panik_platz(), std::nullopt);
}

PanikHook standard_panik_hook() {
  return [](const PanikInfo& info) {
    std::fprintf(stderr, "Thread '%s' mit Programmfehler beendet: %s (%s)\n", info.thread.c_str(),
                 info.meldung.c_str(), info.ort.c_str());
  };
}

PanikHook panik_hook(std::filesystem::path datenordner, PanikHook vorheriger, std::string arbeiter_praefix) {
  return [datenordner = std::move(datenordner), vorheriger = std::move(vorheriger),
          praefix = std::move(arbeiter_praefix)](const PanikInfo& info) {
    const std::string text = panik_text(info);
    setze_letzte_panik(text);
    // With the prefix "kadu-http-", a panic on "kadu-http-0" is kept and passed on but not written
    // to "error.log". An empty prefix excludes no thread.
    if (praefix.empty() || !info.thread.starts_with(praefix)) {
      berichte_fehler(datenordner, FehlerberichtArt::Panik, {}, text);
    }
    if (vorheriger) vorheriger(info);
  };
}

// An empty hook is accepted; melde_panik then reports nothing.
PanikHook setze_panik_hook(PanikHook hook) {
  std::lock_guard sperre(hook_sperre());
  return std::exchange(aktueller_hook(), std::move(hook));
}

PanikHook installiere_panik_hook(const std::filesystem::path& datenordner, std::string arbeiter_praefix) {
  PanikHook bisher;
  {
    std::lock_guard sperre(hook_sperre());
    bisher = aktueller_hook();
    // Wraps the current hook under the same lock that read it, so a concurrent change is not lost.
    // Each further call adds another layer, and a panic then runs through all of them.
    aktueller_hook() = panik_hook(datenordner, bisher, std::move(arbeiter_praefix));
  }
  static std::once_flag einmal;
  // A second set_terminate would return bei_terminate itself as the previous handler, and that
  // would then call itself without end.
  std::call_once(einmal, [] { vorheriger_terminate = std::set_terminate(bei_terminate); });
  return bisher;
}

void melde_panik(const PanikInfo& info) noexcept {
  PanikHook hook;
  {
    std::lock_guard sperre(hook_sperre());
    // The hook is copied and called after the lock is released, so it may set a hook itself
    // without deadlock.
    hook = aktueller_hook();
  }
  try {
    if (hook) hook(info);
  } catch (const std::exception& f) {
    std::fprintf(stderr, "Panik konnte nicht gemeldet werden: %s\n", f.what());
  } catch (...) {
    std::fprintf(stderr, "Panik konnte nicht gemeldet werden.\n");
  }
}

void melde_panik(std::exception_ptr ausnahme) noexcept {
  try {
    melde_panik(panik_info(std::move(ausnahme)));
  } catch (...) {
    // Selbst das Zusammenstellen misslang (etwa kein Speicher): wenigstens eine Zeile.
    std::fputs("Panik konnte nicht gemeldet werden.\n", stderr);
  }
}

// An empty koerper throws std::bad_function_call here and is reported like any other escaped
// exception.
bool fuehre_thread_aus(std::string name, const std::function<void()>& koerper) noexcept {
  try {
    setze_threadname(std::move(name));
    koerper();
    return true;
  } catch (...) {
    melde_panik(std::current_exception());
    return false;
  }
}

// The lambda owns name and body, so the caller's objects may go away. The caller must join or
// detach the result, because destroying a joinable std::thread calls std::terminate.
std::thread starte_thread(std::string name, std::function<void()> koerper) {
  return std::thread([name = std::move(name), koerper = std::move(koerper)]() mutable {
    fuehre_thread_aus(std::move(name), koerper);
  });
}

}  // namespace kadu_daten
