#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Die beiden Dialoge des Starts ueber das Programm zenity.
namespace app {

// Ordnerwahl mit dem Titel; nichts bei Abbruch oder wenn zenity nicht laeuft.
std::optional<std::filesystem::path> zenity_verzeichnis(const std::string& titel);
// Ja/Nein-Frage, ob die Daten aus `bisher` nach `neu` kopiert werden sollen; ja nur bei Rueckgabewert 0.
bool zenity_frage(const std::filesystem::path& bisher, const std::filesystem::path& neu);

// Der Ordner aus der Ausgabe der Ordnerwahl: Zeilenenden weg, bei mindestens zwei
// Zeichen auch Schraegstriche am Ende; leer heisst abgebrochen.
std::optional<std::filesystem::path> ordner_aus_ausgabe(std::string_view ausgabe);
std::string frage_text(const std::filesystem::path& bisher, const std::filesystem::path& neu);

}  // namespace app
