// Liest Teilnehmerblaetter mit 2000 und 50000 Zeilen mit lies_xlsx: Teile messen,
// Mappe, Formate und geteilte Texte lesen, das Blatt streamen, Zellwerte bilden.
// Die Referenz ist die rohe Arbeit darunter: libzip entpackt jeden Teil einmal, expat
// laeuft mit leeren Rueckrufen ueber das Blatt. Dazu der Spitzenspeicher eines
// feindlichen Blatts: je ein Wert in Spalte ALL in 200000 Zeilen, das eine dichte
// Zeilentabelle zu 200 Millionen Zellen aufblaehen wuerde (Ziel: unter 200 MB).

#include "kadu-kern/import/xlsx_import.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include "bench/bench_hilfen.hpp"
#include "bench/import_roh.hpp"

#include <expat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "xlsx_lesen-bench: %s\n", text.c_str());
  std::exit(1);
}

// Vorname, Nachname und Klasse als geteilte Texte, Geschlecht eingebettet, Geburtsjahr
// als Zahl, Geburtsdatum als Datumszelle.
std::string teilnehmermappe(std::size_t zeilen) {
  std::vector<std::string> texte{"Vorname", "Nachname", "Klasse", "Geschlecht", "Geburtsjahr", "Geburtsdatum"};
  const std::size_t erster_name = texte.size();
  for (std::size_t i = 0; i < zeilen; ++i) texte.push_back("Name" + std::to_string(i));
  std::string xml = "<row r=\"1\">";
  const char* spalten = "ABCDEF";
  for (int s = 0; s < 6; ++s) {
    xml += std::string("<c r=\"") + spalten[s] + "1\" t=\"s\"><v>" + std::to_string(s) + "</v></c>";
  }
  xml += "</row>";
  for (std::size_t i = 0; i < zeilen; ++i) {
    const std::string r = std::to_string(i + 2);
    xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(erster_name + i % 50) +
           "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + std::to_string(erster_name + i) + "</v></c><c r=\"C" + r +
           "\" t=\"inlineStr\"><is><t>5a</t></is></c><c r=\"D" + r + "\" t=\"inlineStr\"><is><t>" +
           (i % 2 != 0 ? "m" : "w") + "</t></is></c><c r=\"E" + r + "\"><v>" + std::to_string(2010 + i % 8) +
           "</v></c><c r=\"F" + r + "\" s=\"1\"><v>" + std::to_string(40000 + i % 3000) + "</v></c></row>";
  }
  return import_roh::mappe_aus(xml, texte);
}

std::string duennes_blatt() {
  std::string xml;
  for (std::size_t i = 1; i <= 200000; ++i) {
    const std::string r = std::to_string(i);
    xml += "<row r=\"" + r + "\"><c r=\"ALL" + r + "\"><v>1</v></c></row>";
  }
  return import_roh::mappe_aus(xml, {});
}

// Spitzenspeicher (MB) eines eigenen Prozesses, der nur das feindliche Blatt liest.
double spitzenspeicher_mb(const std::string& bytes) {
  const pid_t kind = ::fork();
  if (kind < 0) abbruch("fork");
  if (kind == 0) {
    auto tabelle = kadu_kern::lies_xlsx(bytes);
    ::_exit(tabelle && tabelle->size() == 200000 ? 0 : 1);
  }
  int status = 0;
  rusage verbrauch{};
  if (::wait4(kind, &status, 0, &verbrauch) != kind || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    abbruch("das duenne Blatt liess sich nicht lesen");
  }
  return static_cast<double>(verbrauch.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  // Zuerst, solange dieser Prozess klein ist: das Kind erbt seinen Speicher.
  const std::string duenn = duennes_blatt();
  const double spitze = spitzenspeicher_mb(duenn);
  std::printf("Feindliches duennes Blatt (%zu Bytes gepackt): Spitzenspeicher %.1f MB\n", duenn.size(), spitze);
  bench::verhaeltnis_zeile("Tabellenimport: Speicher duennes Blatt (gegen 200 MB)", spitze, 200.0, "MB", 1.0);

  const int runden = lauf.waehle(1, 15);
  for (const std::size_t zeilen : {lauf.waehle<std::size_t>(20, 2000), lauf.waehle<std::size_t>(200, 50000)}) {
    const std::string bytes = teilnehmermappe(zeilen);
    std::size_t gelesen = 0;
    std::size_t entpackt = 0;
    const double wir = bench::median_mikrosekunden(
        [&] {
          auto tabelle = kadu_kern::lies_xlsx(bytes);
          if (!tabelle) abbruch(tabelle.error().text());
          gelesen = tabelle->size();
        },
        runden);
    const double referenz = bench::median_mikrosekunden([&] { entpackt = import_roh::roh_xlsx(bytes); }, runden);
    if (gelesen != zeilen + 1) abbruch("falsche Zeilenzahl " + std::to_string(gelesen));
    std::printf("%zu Zeilen (%zu Bytes gepackt, %zu entpackt): lies_xlsx %.0f µs, roh %.0f µs\n", zeilen, bytes.size(),
                entpackt, wir, referenz);
    bench::verhaeltnis_zeile("Tabellenimport: " + std::to_string(zeilen) + " Zeilen", wir, referenz, "µs", 4.0);
  }
  return 0;
}
