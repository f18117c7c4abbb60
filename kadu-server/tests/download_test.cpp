/*
 * Pins the exact headers of a download, above all how a file name is carried in
 * content-disposition. The header holds a plain ASCII form for every client and adds filename*
 * with the percent-encoded UTF-8 name once the two differ. Names with control characters other
 * than a tab get no such header at all, yet the download itself still succeeds.
 */
#include "kadu-server/download.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Download, ContentDispositionJeDateiname) {
  struct Fall {
    std::string name;
    std::string wert;
  };
  // Quotes appear only where the ASCII form needs them, for a space or an empty name. Replacement
  // works per character, not per byte: the four UTF-8 bytes of the medal become a single "_".
  // "Bericht. " loses its trailing dot and space in the ASCII form, while filename* keeps both,
  // the space as %20.
  const Fall faelle[] = {
      {"Urkunden-5a.pdf", "attachment; filename=Urkunden-5a.pdf"},
      {"Urkunden Klasse 5a.pdf", "attachment; filename=\"Urkunden Klasse 5a.pdf\""},
      {"Ehrenurkunde M\xC3\xBCller.pdf",
       "attachment; filename=\"Ehrenurkunde Mueller.pdf\"; filename*=UTF-8''Ehrenurkunde%20M%C3%BCller.pdf"},
      {"Sportfest-Weiße-Möwe-2026.zip", "attachment; filename=Sportfest-Weisse-Moewe-2026.zip; "
                                        "filename*=UTF-8''Sportfest-Wei%C3%9Fe-M%C3%B6we-2026.zip"},
      // Was FAT und NTFS ablehnen, wird in der Ersatzform "_"; der Name selbst bleibt in filename*.
      {"a\"b\\c", "attachment; filename=a_b_c; filename*=UTF-8''a%22b%5Cc"},
      {"", "attachment; filename=\"\""},
      // Umschrift statt wegfallender Buchstaben.
      {"urkunde_Fußmann_Tom.pdf", "attachment; filename=urkunde_Fussmann_Tom.pdf; "
                                  "filename*=UTF-8''urkunde_Fu%C3%9Fmann_Tom.pdf"},
      {"urkunde_Doğan_Ida.pdf", "attachment; filename=urkunde_Dogan_Ida.pdf; filename*=UTF-8''urkunde_Do%C4%9Fan_Ida.pdf"},
      {"urkunde_Søren_Łukasz.pdf", "attachment; filename=urkunde_Soren_Lukasz.pdf; "
                                   "filename*=UTF-8''urkunde_S%C3%B8ren_%C5%81ukasz.pdf"},
      {"urkunde_Do?an_Ida.pdf", "attachment; filename=urkunde_Do_an_Ida.pdf; filename*=UTF-8''urkunde_Do%3Fan_Ida.pdf"},
      {"a<b>c:d|e*f/g.pdf", "attachment; filename=a_b_c_d_e_f_g.pdf; filename*=UTF-8''a%3Cb%3Ec%3Ad%7Ce%2Af%2Fg.pdf"},
      {"Bericht. ", "attachment; filename=Bericht; filename*=UTF-8''Bericht.%20"},
      // Was sich nicht umschreiben laesst, wird "_".
      {"Stempel 🏅.png", "attachment; filename=\"Stempel _.png\"; filename*=UTF-8''Stempel%20%F0%9F%8F%85.png"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto antwort = kadu_server::download_antwort("inhalt", "application/pdf", f.name);
    // The count comes first with ASSERT, since the checks below index the headers by position; it
    // also rules out an additional header.
    ASSERT_EQ(antwort.kopfzeilen.size(), 3u);
    EXPECT_EQ(antwort.kopfzeilen[0].name, "content-type");
    EXPECT_EQ(antwort.kopfzeilen[0].wert, "application/pdf");
    EXPECT_EQ(antwort.kopfzeilen[1].name, "cache-control");
    EXPECT_EQ(antwort.kopfzeilen[1].wert, "no-cache");
    EXPECT_EQ(antwort.kopfzeilen[2].name, "content-disposition");
    EXPECT_EQ(antwort.kopfzeilen[2].wert, f.wert);
    EXPECT_EQ(antwort.koerper.daten(), "inhalt");
  }
}

TEST(Download, SteuerzeichenImNamenLassenContentDispositionWeg) {
  // Newline, DEL and carriage return drop the whole header, even where the rest of the name could
  // be transcribed, as in the third case.
  for (std::string_view name : {"a\nb.pdf", "a\x7F.pdf", "M\xC3\xBC\rller.pdf"}) {
    auto antwort = kadu_server::download_antwort("x", "text/csv; charset=utf-8", name);
    EXPECT_EQ(antwort.status, 200u);
    EXPECT_EQ(antwort.kopf("content-disposition"), nullptr);
    ASSERT_NE(antwort.kopf("content-type"), nullptr);
  }
  // Ein Tab laesst den Kopf stehen; die Ersatzform nimmt ihn nicht, filename* traegt ihn kodiert.
  EXPECT_EQ(*kadu_server::download_antwort("x", "text/plain", "a\tb").kopf("content-disposition"),
            "attachment; filename=a_b; filename*=UTF-8''a%09b");
}

}  // namespace
