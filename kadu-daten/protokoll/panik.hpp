#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

// Programmfehler ("Paniken"): eine Ausnahme, die einem Thread entkommt, oder
// std::terminate. Der Panik-Hook schreibt fuer jede einen Fehlerbericht.
//
// Gebrauch:
//   installiere_panik_hook(datenordner);                        // einmal beim Start
//   auto t = starte_thread("automatische-sicherung", koerper);  // jeder eigene Thread
// An C-Rueckrufgrenzen: try { ... } catch (...) { melde_panik(std::current_exception()); }
namespace kadu_daten {

// Namensanfang der Arbeits-Threads des Servers (kadu-http-0, kadu-http-b3 ...): deren
// Paniken meldet die Fehlerschicht des Servers selbst, der Hook legt keinen Bericht an.
inline constexpr std::string_view ServerArbeiterPraefix = "kadu-http-";

struct PanikInfo {
  std::string meldung;    // "(keine Meldung)", wenn die Ausnahme keinen Text traegt
  std::string ort;        // "datei:zeile:spalte", "(unbekannt)" ohne Programmfehler
  std::string thread;     // der volle Name, "main" oder "(ohne Namen)"
  std::string backtrace;  // von glibc backtrace()
};

// Eine Ausnahme fuer Programmfehler, die Ort und Backtrace ihrer Entstehung festhaelt.
class Programmfehler : public std::logic_error {
 public:
  explicit Programmfehler(const std::string& meldung, std::source_location ort = std::source_location::current());
  const std::source_location& ort() const { return ort_; }
  const std::string& backtrace() const { return backtrace_; }

 private:
  std::source_location ort_;
  std::string backtrace_;
};

[[noreturn]] void panik(const std::string& meldung, std::source_location ort = std::source_location::current());

// Der Name des laufenden Threads, ungekuerzt (pthread behaelt nur 15 Bytes davon).
void setze_threadname(std::string name);
// Der volle Name; sonst "main" fuer den Hauptthread, der pthread-Name eines anders
// benannten Threads oder "(ohne Namen)".
std::string threadname();

// Backtrace des laufenden Threads, eine Zeile je Rahmen.
std::string erfasse_backtrace();

// Was ueber eine Ausnahme bekannt ist (nullptr: keine), fuer den laufenden Thread.
PanikInfo panik_info(std::exception_ptr ausnahme);
// "Panik: {}\nOrt: {}\nThread: {}\n\nBacktrace:\n{}".
std::string panik_text(const PanikInfo& info);

// Der prozessweite Platz fuer den Text der letzten Panik.
void setze_letzte_panik(std::string text);
// Nimmt den Text heraus; der Platz ist danach leer.
std::optional<std::string> nimm_letzte_panik();

using PanikHook = std::function<void(const PanikInfo&)>;
// Schreibt die Panik auf die Standardfehlerausgabe.
PanikHook standard_panik_hook();
// Legt den Text in den Platz der letzten Panik, schreibt ausser auf Server-Arbeits-Threads
// einen Bericht der Art Panik nach "error.log" und ruft dann den vorherigen Hook.
PanikHook panik_hook(std::filesystem::path datenordner, PanikHook vorheriger,
                     std::string arbeiter_praefix = std::string(ServerArbeiterPraefix));
// Setzt den Hook des Prozesses und gibt den bisherigen zurueck.
PanikHook setze_panik_hook(PanikHook hook);
// panik_hook ueber dem bisherigen Hook, dazu ein terminate-Handler, der vor dem
// Abbruch meldet. Gibt den bisherigen Hook zurueck.
PanikHook installiere_panik_hook(const std::filesystem::path& datenordner,
                                 std::string arbeiter_praefix = std::string(ServerArbeiterPraefix));

// Meldet eine Panik des laufenden Threads ueber den Hook des Prozesses.
void melde_panik(const PanikInfo& info) noexcept;
void melde_panik(std::exception_ptr ausnahme) noexcept;

// Fuehrt den Koerper als Thread dieses Namens aus; eine entkommene Ausnahme wird als
// Panik gemeldet und beendet nur diesen Thread. false, wenn das geschah.
bool fuehre_thread_aus(std::string name, const std::function<void()>& koerper) noexcept;
std::thread starte_thread(std::string name, std::function<void()> koerper);

}  // namespace kadu_daten
