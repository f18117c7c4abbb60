#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Ein Sicherungsarchiv als neue Veranstaltung einspielen, und das Entpacken der
// bekannten Eintraege, das auch die Wiederherstellung nutzt.
namespace kadu_daten {

// So viel darf ein einzelner Eintrag entpackt hoechstens werden. Ein Archiv kann um
// ein Vielfaches groesser entpacken, als es ist; die Datenbank eines Sportfests
// bleibt weit darunter, und mehr schreibt das Entpacken nie auf die Platte.
inline constexpr std::uint64_t ArchivEintragGrenze = std::uint64_t{512} << 20;

// Einstellungsdateien (die Eintraege auf ".json") sind nie so gross; ein groesserer
// Eintrag wird abgelehnt, bevor er ganz gelesen ist.
inline constexpr std::uint64_t JsonEintragGrenze = std::uint64_t{1} << 20;

inline constexpr std::string_view KeinZipBackupText = "Die hochgeladene Datei ist kein gültiges ZIP-Backup.";
inline constexpr std::string_view KonfigurationFehltText = "Ungueltige ZIP-Datei: veranstaltung.json fehlt.";
inline constexpr std::string_view KonfigurationUngueltigText = "Die Veranstaltungs-Konfiguration ist ungültig.";

// Die eigenen Hintergrundvorlagen der drei Urkundentypen, wie sie neben
// "urkunden_layout.json" liegen (vorlage_pfad); aeltere Sicherungen haben sie nicht.
inline constexpr std::string_view VorlagenEintraege[] = {"urkunden_vorlage_ehren.jpg", "urkunden_vorlage_sieger.jpg",
                                                         "urkunden_vorlage_teilnahme.jpg"};

// Die Eintraege, die eine Sicherung ausmachen, in der Reihenfolge des Einspielens.
inline constexpr std::string_view SicherungsEintraege[] = {
    "veranstaltung.json", "kadu.db", "urkunden_layout.json", "schulstempel.png", "unterschrift.png",
    VorlagenEintraege[0], VorlagenEintraege[1], VorlagenEintraege[2]};

// Hier entsteht eine eingespielte Veranstaltung, im Ordner "veranstaltungen" (dasselbe
// Dateisystem, gesperrt): erst fertig wird sie unter ihrer Id sichtbar.
inline constexpr std::string_view ImportArbeitsordnerPraefix = ".import_";

// Schreibt von den genannten Eintraegen die, die das Archiv unter genau diesem
// flachen Namen hat, nach ziel/<name> (eine vorhandene Datei wird ersetzt, jede
// Datei ist synchronisiert); alle anderen Eintraege werden nie geschrieben. Jeder
// Eintrag wird beim Lesen an seiner CRC-32 geprueft und darf hoechstens grenze Bytes
// entpacken, JSON-Eintraege hoechstens JsonEintragGrenze; Bilder gelten wie
// gespeicherte: Stempel und Unterschrift (".png") hoechstens so gross und nur als
// lesbares PNG, Vorlagen (".jpg") hoechstens VorlageHoechstbytes und nur als lesbares
// JPEG. Gibt die Namen aller
// Eintraege des Archivs. Fehler: Veranstaltung mit KeinZipBackupText (bei zu grossen
// Eintraegen und Bildern mit dem Grund dahinter), Datei fuer einen Schreibfehler.
Ergebnis<std::vector<std::string>> entpacke_archiv(std::string_view bytes, const std::filesystem::path& ziel,
                                                   std::span<const std::string_view> namen,
                                                   std::uint64_t grenze = ArchivEintragGrenze);

// Legt aus dem Archiv eine neue, nicht aktive Veranstaltung an (ein neuer Name ersetzt
// den des Archivs) und gibt ihren Eintrag der Liste ("id", "name", "datum",
// "erstellt_am"). Ganz oder gar nicht: alles wird zuerst entpackt und geprueft (auch
// die Datenbank: eine kaputte lehnt das Einspielen ab; eine, die nur ein anderer
// Schluessel oeffnet, kommt mit, fuer die Uebernahme), und erst die fertige
// Veranstaltung bekommt ihren Ordner und ihren Eintrag.
Ergebnis<JsonWert> importiere_sicherung(const Datenablage& ablage, std::string_view bytes,
                                        std::optional<std::string_view> neuer_name,
                                        std::uint64_t grenze = ArchivEintragGrenze);

}  // namespace kadu_daten
