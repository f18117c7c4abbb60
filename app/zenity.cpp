/*
 * Asks the user for a folder or a yes/no answer by running the external program zenity. The folder
 * dialog is judged by its printed output and the question by its exit status. If zenity cannot be
 * started, the reason goes to stderr and the caller gets the same result as for a cancelled
 * dialog.
 */
#include "app/zenity.hpp"

#include "plattform/prozess/prozess.hpp"
#include "plattform/text/text.hpp"

#include <cstdio>

namespace app {

std::optional<std::filesystem::path> ordner_aus_ausgabe(std::string_view ausgabe) {
  std::string text = textregeln::utf8_ersetzt(ausgabe);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The length check protects the root folder: "/" stays as it is, while "/home/" becomes "/home".
  if (text.size() >= 2) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  }
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

std::string frage_text(const std::filesystem::path& bisher, const std::filesystem::path& neu) {
  return "Im bisherigen Ordner\n" + bisher.string() +
         "\nliegen noch Daten (Veranstaltungen und Schlüssel). Sollen sie in den neuen Ordner\n" + neu.string() +
         "\nkopiert werden? Der bisherige Ordner bleibt unverändert.";
}

std::optional<std::filesystem::path> zenity_verzeichnis(const std::string& titel) {
  auto ergebnis = prozess::fuehre_aus_und_sammle({"zenity", "--file-selection", "--directory", "--title=" + titel});
  if (!ergebnis) {
    std::fprintf(stderr, "Ordnerdialog nicht verfuegbar: %s\n", ergebnis.error().message().c_str());
    return std::nullopt;
  }
  // The exit status is not consulted; empty output is what marks a cancelled dialog.
  return ordner_aus_ausgabe(ergebnis->ausgabe);
}

bool zenity_frage(const std::filesystem::path& bisher, const std::filesystem::path& neu) {
  // --no-markup makes zenity show characters such as & or < in a path literally instead of parsing
  // them.
  auto status =
      prozess::fuehre_aus({"zenity", "--question", "--no-markup", "--title=Kadu-Tool", "--text=" + frage_text(bisher, neu)});
  if (!status) {
    std::fprintf(stderr, "Dialog nicht verfuegbar: %s\n", status.error().message().c_str());
    return false;
  }
  return *status == 0;
}

}  // namespace app
