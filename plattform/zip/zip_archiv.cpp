/*
 * Writes ZIP archives into memory and reads them from memory, both through libzip. The writer
 * collects contents, and libzip compresses them only when abschliessen() closes the archive into a
 * buffer source, which is then read out. The reader opens entries by index; lies() and entpacke()
 * share one loop that enforces a size limit and passes each piece to a sink. Extraction goes
 * through a temporary file that is renamed only after complete success. RAII handles cover
 * libzip's ownership rules, which differ between success and failure.
 */
#include "plattform/zip/zip_archiv.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <functional>

namespace zip_archiv {

namespace fs = std::filesystem;

namespace {

// 1980-01-01 00:00:00 im DOS-Format: Tag 1, Monat 1, Jahr 0 ab 1980.
constexpr zip_uint16_t DosDatum = (0u << 9) | (1u << 5) | 1u;
// With date and time fixed, the entries do not depend on the clock.
constexpr zip_uint16_t DosZeit = 0;
constexpr zip_uint32_t DeflateStufe = 6;
// A regular file with mode 0644; shifted up by 16 bits when set.
constexpr zip_uint32_t DateiRechte = 0100644u;

// Das leere Archiv: nur das Ende des zentralen Verzeichnisses. libzip schreibt
// ohne Eintraege gar nichts, ein leeres Archiv ist aber ein gueltiges Ergebnis.
constexpr std::string_view LeeresArchiv("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

// Takes over an error number only if libzip marks it as a system error; other errors carry just
// their text. Must run while the zip_error_t and its owner still exist.
ZipFehler aus(zip_error_t* fehler) {
  ZipFehler f;
  f.meldung = zip_error_strerror(fehler);
  if (zip_error_system_type(fehler) == ZIP_ET_SYS && zip_error_code_system(fehler) != 0) {
    f.system = std::error_code(zip_error_code_system(fehler), std::system_category());
  }
  return f;
}

// Haelt ein zip_error_t fuer die Dauer eines Aufrufs.
struct Fehlerplatz {
  // In a return statement the ZipFehler is built before this destructor runs, so the functions
  // below may return directly from it.
  zip_error_t fehler;
  Fehlerplatz() { zip_error_init(&fehler); }
  ~Fehlerplatz() { zip_error_fini(&fehler); }
  Fehlerplatz(const Fehlerplatz&) = delete;
  Fehlerplatz& operator=(const Fehlerplatz&) = delete;
};

struct QuelleFrei {
  void operator()(zip_source_t* quelle) const { zip_source_free(quelle); }
};
// zip_discard drops the archive without writing, so an unfinished writer leaves no output.
struct ArchivVerwerfen {
  void operator()(zip_t* archiv) const { zip_discard(archiv); }
};
struct EintragSchliessen {
  void operator()(zip_file_t* eintrag) const { zip_fclose(eintrag); }
};
using Quelle = std::unique_ptr<zip_source_t, QuelleFrei>;
using Archiv = std::unique_ptr<zip_t, ArchivVerwerfen>;
using Eintrag = std::unique_ptr<zip_file_t, EintragSchliessen>;

}  // namespace

// ---------------------------------------------------------------- Schreiben

struct ZipSchreiber::Zustand {
  Quelle ziel;                   // unsere Referenz auf den Puffer, in den zip_close schreibt
  Archiv archiv;                 // haelt die zweite Referenz
  // A deque keeps its elements in place when it grows. In a vector, short strings would move
  // together with their characters, and the pointers given to libzip would dangle.
  std::deque<std::string> daten; // libzip liest die Inhalte erst beim Abschliessen
  std::size_t eintraege = 0;
};

ZipSchreiber::ZipSchreiber(std::unique_ptr<Zustand> zustand) : zustand_(std::move(zustand)) {}
ZipSchreiber::ZipSchreiber(ZipSchreiber&&) noexcept = default;
ZipSchreiber& ZipSchreiber::operator=(ZipSchreiber&&) noexcept = default;
// Members are destroyed in reverse order, so daten would go before archiv without this reset.
// After a move or abschliessen() there is no state, hence the test.
ZipSchreiber::~ZipSchreiber() {
  // Erst das Archiv verwerfen (es liest aus den Daten und schreibt in das Ziel).
  if (zustand_) zustand_->archiv.reset();
}

std::expected<ZipSchreiber, ZipFehler> ZipSchreiber::neu() {
  Fehlerplatz platz;
  auto zustand = std::make_unique<Zustand>();
  // An empty buffer source that grows in memory as zip_close writes to it.
  zustand->ziel.reset(zip_source_buffer_create(nullptr, 0, 0, &platz.fehler));
  if (!zustand->ziel) return std::unexpected(aus(&platz.fehler));
  // Takes the source over only on success; on failure ziel still holds the one reference and frees
  // it.
  zip_t* archiv = zip_open_from_source(zustand->ziel.get(), ZIP_TRUNCATE, &platz.fehler);
  if (archiv == nullptr) return std::unexpected(aus(&platz.fehler));
  // Das Archiv uebernimmt eine Referenz; unsere bleibt fuer das Auslesen nach zip_close.
  zip_source_keep(zustand->ziel.get());
  zustand->archiv.reset(archiv);
  return ZipSchreiber(std::move(zustand));
}

// Registers an entry without compressing it yet. The bytes move into daten and stay there until
// the archive is closed or dropped. A name that already exists is an error, since no overwrite
// flag is passed.
std::expected<void, ZipFehler> ZipSchreiber::fuege_hinzu(std::string_view name, std::string bytes) {
  zip_t* archiv = zustand_->archiv.get();
  const std::string& inhalt = zustand_->daten.emplace_back(std::move(bytes));
  // The final 0 tells libzip not to free the data; it belongs to the deque.
  zip_source_t* quelle = zip_source_buffer(archiv, inhalt.data(), inhalt.size(), 0);
  if (quelle == nullptr) return std::unexpected(aus(zip_get_error(archiv)));
  const std::string name_text(name);
  const zip_int64_t index = zip_file_add(archiv, name_text.c_str(), quelle, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // Only a successful zip_file_add takes the source over, so after a failure it must be freed
    // here.
    zip_source_free(quelle);
    return std::unexpected(aus(zip_get_error(archiv)));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  // Deflate is demanded for each entry, even where the data cannot shrink. Time and attributes are
  // set explicitly, because libzip would otherwise choose its own values.
  if (zip_set_file_compression(archiv, i, ZIP_CM_DEFLATE, DeflateStufe) != 0 ||
      zip_file_set_dostime(archiv, i, DosZeit, DosDatum, 0) != 0 ||
      zip_file_set_external_attributes(archiv, i, 0, ZIP_OPSYS_UNIX, DateiRechte << 16) != 0) {
    return std::unexpected(aus(zip_get_error(archiv)));
  }
  ++zustand_->eintraege;
  return {};
}

// Uses up the writer: the state moves into a local and is gone when the function returns, whatever
// the outcome. No method but the destructor or an assignment may follow.
std::expected<std::string, ZipFehler> ZipSchreiber::abschliessen() {
  auto zustand = std::move(zustand_);
  if (zustand->eintraege == 0) {
    zustand->archiv.reset();
    return std::string(LeeresArchiv);
  }
  // Here libzip reads the contents, compresses them and fills ziel. On success it frees the
  // archive, on failure the archive stays ours.
  if (zip_close(zustand->archiv.get()) != 0) {
    // The error lives inside the archive, so it has to be copied before the reset.
    ZipFehler f = aus(zip_get_error(zustand->archiv.get()));
    zustand->archiv.reset();
    return std::unexpected(std::move(f));
  }
  zustand->archiv.release();  // zip_close hat das Archiv freigegeben

  // The reference kept in neu() outlives the archive and gives access to the finished bytes.
  zip_source_t* ziel = zustand->ziel.get();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(ziel, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return std::unexpected(aus(zip_source_error(ziel)));
  }
  if (zip_source_open(ziel) != 0) return std::unexpected(aus(zip_source_error(ziel)));
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  std::size_t gelesen = 0;
  // One read may deliver less than requested, so each continues at the position reached. If the
  // source ends early, the string is cut to what arrived.
  while (gelesen < bytes.size()) {
    const zip_int64_t n = zip_source_read(ziel, bytes.data() + gelesen, bytes.size() - gelesen);
    if (n < 0) {
      ZipFehler f = aus(zip_source_error(ziel));
      zip_source_close(ziel);
      return std::unexpected(std::move(f));
    }
    if (n == 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  zip_source_close(ziel);
  bytes.resize(gelesen);
  return bytes;
}

// ---------------------------------------------------------------- Lesen

struct ZipEintrag::Zustand {
  Eintrag eintrag;
};

ZipEintrag::ZipEintrag(std::unique_ptr<Zustand> zustand) : zustand_(std::move(zustand)) {}
ZipEintrag::ZipEintrag(ZipEintrag&&) noexcept = default;
ZipEintrag& ZipEintrag::operator=(ZipEintrag&&) noexcept = default;
ZipEintrag::~ZipEintrag() = default;

// Returns how many bytes were placed in the buffer, possibly fewer than fit; 0 means the end. A
// wrong CRC shows up as an error when the end is reached, so an entry counts as intact only after
// that final 0.
std::expected<std::size_t, ZipFehler> ZipEintrag::lies(std::span<char> puffer) {
  const zip_int64_t n = zip_fread(zustand_->eintrag.get(), puffer.data(), puffer.size());
  if (n < 0) return std::unexpected(aus(zip_file_get_error(zustand_->eintrag.get())));
  return static_cast<std::size_t>(n);
}

struct ZipLeser::Zustand {
  Archiv archiv;
};

ZipLeser::ZipLeser(std::unique_ptr<Zustand> zustand) : zustand_(std::move(zustand)) {}
ZipLeser::ZipLeser(ZipLeser&&) noexcept = default;
ZipLeser& ZipLeser::operator=(ZipLeser&&) noexcept = default;
ZipLeser::~ZipLeser() = default;

std::expected<ZipLeser, ZipFehler> ZipLeser::oeffne(std::string_view bytes) {
  Fehlerplatz platz;
  // The 0 means that libzip neither copies nor frees the bytes. They must stay in place as long as
  // the reader is used.
  Quelle quelle(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &platz.fehler));
  if (!quelle) return std::unexpected(aus(&platz.fehler));
  zip_t* archiv = zip_open_from_source(quelle.get(), ZIP_RDONLY, &platz.fehler);
  if (archiv == nullptr) return std::unexpected(aus(&platz.fehler));
  quelle.release();  // gehoert jetzt dem Archiv
  auto zustand = std::make_unique<Zustand>();
  zustand->archiv.reset(archiv);
  return ZipLeser(std::move(zustand));
}

// libzip reports a failure as -1, which becomes 0 here instead of a huge unsigned number.
std::uint64_t ZipLeser::anzahl() const {
  const zip_int64_t anzahl = zip_get_num_entries(zustand_->archiv.get(), 0);
  return anzahl < 0 ? 0 : static_cast<std::uint64_t>(anzahl);
}

// An entry without a readable name is skipped, so a position in this list need not equal the
// entry's index. finde() supplies the index.
std::vector<std::string> ZipLeser::eintragsnamen() const {
  std::vector<std::string> namen;
  const std::uint64_t n = anzahl();
  for (std::uint64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zustand_->archiv.get(), i, ZIP_FL_ENC_GUESS);
    if (name != nullptr) namen.emplace_back(name);
  }
  return namen;
}

std::optional<std::uint64_t> ZipLeser::finde(std::string_view name) const {
  const std::string text(name);
  // Compares the stored bytes unconverted, with case and directory: "daten.db" does not find
  // "ordner/daten.db".
  const zip_int64_t index = zip_name_locate(zustand_->archiv.get(), text.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

// The returned entry reads through this reader's archive and is therefore usable only while the
// reader lives.
std::expected<ZipEintrag, ZipFehler> ZipLeser::oeffne_eintrag(std::uint64_t index) const {
  Eintrag eintrag(zip_fopen_index(zustand_->archiv.get(), index, 0));
  if (!eintrag) return std::unexpected(aus(zip_get_error(zustand_->archiv.get())));
  auto zustand = std::make_unique<ZipEintrag::Zustand>();
  zustand->eintrag = std::move(eintrag);
  return ZipEintrag(std::move(zustand));
}

namespace {

using Senke = std::function<std::error_code(std::string_view stueck)>;

// Liest den Eintrag in Stuecken bis zum Ende; erst dort prueft libzip die CRC-32.
std::expected<void, EntpackFehler> lies_stuecke(const ZipLeser& leser, zip_t* archiv, std::uint64_t index,
                                                std::uint64_t hoechstens, const Senke& senke) {
  const auto zu_gross = [] {
    return EntpackFehler{EntpackFehlerArt::ZuGross, "Der Eintrag ist entpackt zu gross.", {}};
  };
  // Eine zu grosse Angabe lehnt frueh ab; einer kleinen wird nicht geglaubt.
  zip_stat_t stat;
  zip_stat_init(&stat);
  // A missing size is no error here; the count in the loop decides then.
  if (zip_stat_index(archiv, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
      stat.size > hoechstens) {
    return std::unexpected(zu_gross());
  }
  auto eintrag = leser.oeffne_eintrag(index);
  if (!eintrag) return std::unexpected(EntpackFehler{EntpackFehlerArt::Zip, eintrag.error().meldung, {}});
  std::string puffer(65536, '\0');
  std::uint64_t gesamt = 0;
  for (;;) {
    auto n = eintrag->lies(puffer);
    if (!n) return std::unexpected(EntpackFehler{EntpackFehlerArt::Zip, n.error().meldung, {}});
    // The only way to success: the end was reached and the checksum has been compared.
    if (*n == 0) break;
    gesamt += *n;
    // Checked before the sink gets the piece, so it receives at most hoechstens bytes. With a
    // limit of 1 MiB and full pieces of 65536, the 16th reaches exactly 1048576 and passes; one
    // more byte is refused.
    if (gesamt > hoechstens) return std::unexpected(zu_gross());
    if (std::error_code f = senke(std::string_view(puffer.data(), *n))) {
      return std::unexpected(EntpackFehler{EntpackFehlerArt::Schreiben, f.message(), f});
    }
  }
  return {};
}

// Acht Hex-Ziffern fuer den Namen der temporaeren Datei; O_EXCL schuetzt vor Zusammenstoessen.
std::string zufalls_hex8() {
  std::array<unsigned char, 4> bytes{};
  // Without random bytes the name becomes fixed. An existing file of that name then makes the open
  // fail instead of being overwritten.
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return "00000000";
  static constexpr char Ziffern[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    // The upper four bits come first: 0xa7 becomes "a7".
    text.push_back(Ziffern[b >> 4]);
    text.push_back(Ziffern[b & 15]);
  }
  return text;
}

}  // namespace

// Collects the entry in memory. The sink here reports no error, so a failure is either of kind Zip
// or ZuGross, and the part read so far is dropped.
std::expected<std::string, EntpackFehler> ZipLeser::lies(std::uint64_t index, std::uint64_t hoechstens) const {
  std::string inhalt;
  auto gelesen = lies_stuecke(*this, zustand_->archiv.get(), index, hoechstens, [&](std::string_view stueck) {
    inhalt.append(stueck);
    return std::error_code();
  });
  if (!gelesen) return std::unexpected(std::move(gelesen.error()));
  return inhalt;
}

std::expected<void, EntpackFehler> ZipLeser::entpacke(std::uint64_t index, const fs::path& ziel,
                                                      std::uint64_t hoechstens) const {
  // In the target's own folder, so that the rename stays within one file system and replaces the
  // target in one step. For "daten.db" a name such as ".daten.db.a70f12c3.entpacken" results.
  const fs::path temporaer =
      ziel.parent_path() / ("." + ziel.filename().string() + "." + zufalls_hex8() + ".entpacken");
  const auto schreibfehler = [](std::error_code f) {
    return EntpackFehler{EntpackFehlerArt::Schreiben, f.message(), f};
  };
  // O_EXCL accepts only a file created by this call, so the cleanup below cannot remove someone
  // else's. The umask still narrows the mode 0666.
  const int fd = ::open(temporaer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(schreibfehler({errno, std::system_category()}));

  auto gelesen = lies_stuecke(*this, zustand_->archiv.get(), index, hoechstens, [fd](std::string_view stueck) {
    // write may accept only part: if 4096 of 65536 bytes are taken, the loop goes on with the
    // other 61440. An interrupted call is repeated without advancing.
    while (!stueck.empty()) {
      const ssize_t n = ::write(fd, stueck.data(), stueck.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::error_code(errno, std::system_category());
      }
      stueck.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::error_code();
  });
  std::error_code f;
  // Erst auf dem Datentraeger, dann unter dem Zielnamen: nach einem Stromausfall ist
  // das Ziel ganz oder nicht da.
  if (gelesen) {
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      f = {errno, std::system_category()};
      break;
    }
  }
  // Closes in every case, but its error counts only if nothing failed before, so the first cause
  // is kept.
  if (::close(fd) != 0 && gelesen && !f) f = {errno, std::system_category()};
  // Runs only when reading, syncing and closing all succeeded; an existing target stays untouched
  // until this point.
  if (gelesen && !f && ::rename(temporaer.c_str(), ziel.c_str()) != 0) f = {errno, std::system_category()};
  if (!gelesen || f) {
    std::error_code ignoriert;
    // A failing removal is ignored, so that the caller learns the real cause and not the result of
    // the cleanup.
    fs::remove(temporaer, ignoriert);
    // An error from the loop already carries its kind, such as ZuGross, and is passed on
    // unchanged; only sync, close and rename errors are wrapped below.
    if (!gelesen) return std::unexpected(std::move(gelesen.error()));
    return std::unexpected(schreibfehler(f));
  }
  return {};
}

}  // namespace zip_archiv
