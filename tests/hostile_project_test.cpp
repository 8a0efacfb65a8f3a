// Damaged and hostile project files, plain and packed: every one is converted, refused with a
// message or ends the batch with a clear failure; nothing is lost, no stray file is left, and
// nothing outside the file is ever read or fetched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/xmlversion.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "project/container.h"
#include "tests/builders/packed_project.h"
#include "tests/hostile_support.h"

namespace velmora {
namespace {

using testing::kAddressSanitizer;

using testing::DataFile;
using testing::Ending;
using testing::EndingName;
using testing::Outcome;
using testing::RunHostile;
using testing::TempDir;

struct Fixture {
  std::string input;
  std::string bytes;
};
std::vector<Fixture> Projects() {
  return {{"p.npj", DataFile(testing::kValidPlainProject)},
          {"v1.npz", DataFile(testing::kValidV1Project)},
          {"v0.npz", DataFile(testing::kValidV0Project)}};
}

TEST(HostileProject, EveryPrefixOfAValidProjectEndsAsTheRulesSay) {
  for (const Fixture& f : Projects()) {
    for (std::size_t n = 0; n <= f.bytes.size(); ++n) {
      SCOPED_TRACE(f.input + ": prefix of " + std::to_string(n) + " bytes");
      const Outcome out = RunHostile(f.input, f.bytes.substr(0, n));
      if (n == f.bytes.size()) {
        EXPECT_EQ(EndingName(out.ending), EndingName(Ending::Written));
      }
      // A plain project has no damaged data to fail on: cut short, it is refused.
      if (f.input == "p.npj" && n + 2 < f.bytes.size()) {
        // Prefixes that lack only the last one or two bytes are not held to an ending: of a
        // 100-byte file, lengths 0 to 97 must be refused, 98 and 99 are left open and 100 must be
        // converted.
        EXPECT_EQ(EndingName(out.ending), EndingName(Ending::Refused));
      }
    }
  }
}

TEST(HostileProject, RandomByteFlipsEndAsTheRulesSay) {
  for (const Fixture& f : Projects()) {
    int index = 0;
    for (const std::string& bytes : testing::ByteFlips(f.bytes, 300, 20240612)) {
      SCOPED_TRACE(f.input + ": variant " + std::to_string(index++));
      // No particular ending is demanded: a flipped byte may leave a project convertible, spoil
      // its text or break its packed data.
      RunHostile(f.input, bytes);
    }
  }
}

TEST(HostileProject, DeclaredUnpackedSizesAtTheirExtremes) {
  const std::string v1 = DataFile(testing::kValidV1Project);
  const std::string v0 = DataFile(testing::kValidV0Project);
  const std::size_t v1_payload = v1.size() - kPackedV1HeaderSize - kPackedTrailerSize;
  const uint32_t v1_text = ReadU32Le(v1, kUnpackedSizeOffset);
  // Packed data after the stream, enough for the ratio to allow the most a project may have: a
  // 256 MiB text takes far less than the 1 GiB that was allowed before, whatever it packs to.
  const std::string roomy = v1.substr(0, v1.size() - kPackedTrailerSize) +
                            std::string(kMaxUnpackedSize / kMaxInflateRatio + 1, '\0') +
                            v1.substr(v1.size() - kPackedTrailerSize);
  struct Case {
    const char* what;
    const std::string& bytes;
    // 64 bits wide, so that the limits are worked out without wrapping; the header field itself is
    // 32 bits, hence the cast when it is written.
    uint64_t declared;
    Ending ending;
    const char* reason;
  };
  // The reason shows which check stopped the file. V1 and roomy both declare kMaxUnpackedSize, yet
  // the first fails on what its packed data can hold and the second as damaged, because the added
  // bytes lift that bound. One byte more on roomy then meets the project limit instead. A size one
  // byte too small is still converted, one byte too large is not.
  const Case cases[] = {
      {"V1 declares 0xFFFFFFFF", v1, 0xFFFFFFFFu, Ending::Failed, "damaged"},
      {"V0 declares 0xFFFFFFFF", v0, 0xFFFFFFFFu, Ending::Failed, "damaged"},
      {"V1 declares the most a project may have", v1, kMaxUnpackedSize, Ending::Failed,
       "packed data can hold"},
      {"V1 declares the most its payload could hold", v1,
       kMaxInflateRatio * v1_payload + kInflateSlack, Ending::Failed, "damaged"},
      {"V1 declares one byte more than it holds", v1, v1_text + 1u, Ending::Failed, "damaged"},
      {"V1 declares one byte less than it holds", v1, v1_text - 1u, Ending::Written, ""},
      {"V1 declares nothing", v1, 0, Ending::Refused, ""},
      {"V1 with room declares the most a project may have", roomy, kMaxUnpackedSize, Ending::Failed,
       "damaged"},
      {"V1 with room declares one byte more than a project may have", roomy, kMaxUnpackedSize + 1,
       Ending::Failed, "more than the 256 MiB a project may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.bytes;
    WriteU32Le(bytes, kUnpackedSizeOffset, static_cast<uint32_t>(c.declared));
    const Outcome out = RunHostile("p.npz", bytes);
    EXPECT_EQ(EndingName(out.ending), EndingName(c.ending)) << out.message;
    EXPECT_NE(out.message.find(c.reason), std::string::npos) << out.message;
  }
}

// A project around the given lines, between the root tags.
std::string Project(const std::string& declaration, const LineList& body,
                    const std::string& doctype = "") {
  // An XML declaration must come first in a document and a DOCTYPE before the root, hence this
  // order; one that is absent leaves no blank line in its place.
  LineList lines;
  if (!declaration.empty()) lines.push_back(declaration);
  if (!doctype.empty()) lines.push_back(doctype);
  lines.push_back("<NILE_PROJECT>");
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("</NILE_PROJECT>");
  return JoinLines(lines);
}

// The tests below pick the two lines by index, the name as kBody[0] and the object as kBody[1],
// and put their own lines beside them, so their order matters.
const LineList kBody = {"<MISSION_NAME>Oasis</MISSION_NAME>",
                        "<OBJECT><TYPE_ID>1292</TYPE_ID></OBJECT>"};

// The text repair turns every "&" into "+", so a reference written plainly never reaches the
// parser. In UTF-7 an ampersand is "+ACY-": the same project declared so keeps its references.
std::string WithHiddenAmpersands(const std::string& project) {
  // The declaration is added here, so the project passed in must not bring its own. A plus sign
  // opens a shifted run in UTF-7 and has to be written as "+-" to stand for itself. For example
  // "&d;" becomes "+ACY-d;", where ACY is the Base64 form of the 16-bit value 0x0026.
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\r\n";
  for (const char c : project) {
    if (c == '&') {
      out += "+ACY-";
    } else if (c == '+') {
      out += "+-";
    } else {
      out += c;
    }
  }
  return out;
}

// A failure comes back as a short text in place of the converted output, so a search for the
// references that should be there misses them and prints the cause.
std::string FromUtf7(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "UTF-7");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv has no UTF-7";
  // A direct character takes one byte in UTF-8 and a shifted run far less than four times its own
  // length, so the buffer cannot run out. iconv counts to_left down as it writes, and the unused
  // rest is cut off below.
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  const std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "not UTF-7";
  out.resize(out.size() - to_left);
  return out;
}

// Ten entities, each ten references to the one before: 10^9 "lol"s once expanded.
std::string BillionLaughs() {
  // l1 holds 10 copies of "lol", l2 100 and l9 10^9, about 3 GB, from less than a kilobyte of
  // declarations. The references are written plainly, so a project with them has to pass through
  // WithHiddenAmpersands to bring them to the parser.
  std::string dtd = "<!DOCTYPE NILE_PROJECT [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    dtd += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(level - 1) + ";";
    dtd += "\">";
  }
  return dtd + "]>";
}

TEST(HostileProject, HostileXmlIsRefusedOrConvertedSafely) {
  // The tags are closed in equal number, so the text is well formed and its depth is what remains
  // to refuse it for.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<A>";
  for (int i = 0; i < 100000; ++i) nested += "</A>";
  const std::string mb(1 << 20, 'a');
  std::string deep, shallow;
  // With the OBJECT that encloses them these make 1025 and 1000 levels below the root, one case on
  // each side of the depth the program accepts.
  for (int i = 0; i < 1024; ++i) deep += "<A>";
  for (int i = 0; i < 1024; ++i) deep += "</A>";
  for (int i = 0; i < 999; ++i) shallow += "<A>";
  for (int i = 0; i < 999; ++i) shallow += "</A>";
  // The parser takes time growing with the square of a tag's attributes and of the different
  // names it has seen: these took minutes, and would have taken hours at a few MB more.
  std::string attributes, names;
  // The names all differ because a repeated attribute on one tag is not well-formed XML and would
  // be refused for that alone.
  for (int i = 0; i < 300000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  for (int i = 0; i < 1000000; ++i) names += "<E" + std::to_string(i) + "/>";
  struct Case {
    const char* what;
    std::string text;
    Ending ending;
  };
  // The entity cases come in two strengths. Entity a is 10 bytes, b 50, c 250 and d 1250, so the
  // two references to d expand to 2500 bytes and the project is converted; l9 would come to about
  // 3 GB and is refused, in text as in an attribute. In the case without hidden ampersands the
  // repair has already broken the references inside the declarations, so nothing multiplies there.
  const Case cases[] = {
      {"300000 attributes on one tag",
       Project("", {kBody[0], "<OBJECT" + attributes + "><TYPE_ID>1292</TYPE_ID></OBJECT>"}),
       Ending::Refused},
      {"a million different element names", Project("", {kBody[0], kBody[1], names}),
       Ending::Refused},
      {"100000 nested elements", Project("", {kBody[0], "<OBJECT>" + nested + "</OBJECT>"}),
       Ending::Refused},
      {"a 1 MB line of text", Project("", {kBody[0], kBody[1], "<NOTE>" + mb + "</NOTE>"}),
       Ending::Written},
      {"a 1 MB mission name", Project("", {"<MISSION_NAME>" + mb + "</MISSION_NAME>", kBody[1]}),
       Ending::Written},
      {"a 1 MB element name", Project("", {kBody[0], "<" + mb + "/>"}), Ending::Written},
      {"a 1 MB line without a break", Project("", {kBody[0], kBody[1], mb}), Ending::Written},
      {"internal entities that multiply",
       Project("", kBody,
               "<!DOCTYPE NILE_PROJECT [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">"
               "<!ENTITY c \"&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;\">]>"),
       Ending::Written},
      {"internal entities that multiply, referred to",
       WithHiddenAmpersands(Project(
           "", {kBody[0], kBody[1], "<N>&d;</N>", "<V a=\"&d;\"/>"},
           "<!DOCTYPE NILE_PROJECT [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">"
           "<!ENTITY c \"&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;\">]>")),
       Ending::Written},
      {"a billion laughs, referred to",
       WithHiddenAmpersands(Project("", {kBody[0], kBody[1], "<N>&l9;</N>"}, BillionLaughs())),
       Ending::Refused},
      {"a billion laughs in an attribute",
       WithHiddenAmpersands(Project("", {kBody[0], kBody[1], "<N a=\"&l9;\"/>"}, BillionLaughs())),
       Ending::Refused},
      // Past libxml2's own bounds, within the program's.
      {"1025 nested elements", Project("", {kBody[0], "<OBJECT>" + deep + "</OBJECT>"}),
       Ending::Refused},
      {"1000 nested elements", Project("", {kBody[0], "<OBJECT>" + shallow + "</OBJECT>"}),
       Ending::Written},

      {"an entity that refers to itself",
       WithHiddenAmpersands(Project("", {kBody[0], kBody[1], "<N>&s;</N>"},
                                    "<!DOCTYPE NILE_PROJECT [<!ENTITY s \"x&s;\">]>")),
       Ending::Refused},
      {"an attribute that refers to an external entity",
       WithHiddenAmpersands(Project("", {kBody[0], kBody[1], "<V a=\"&f;\"/>"},
                                    "<!DOCTYPE NILE_PROJECT [<!ENTITY f SYSTEM \"f.ent\">]>")),
       Ending::Refused},
      {"a reference to an undeclared entity",
       WithHiddenAmpersands(Project("", {kBody[0], kBody[1], "<N>&nowhere;</N>"})),
       Ending::Refused},
      {"an encoding libxml2 does not know",
       Project("<?xml version=\"1.0\" encoding=\"X-VELMORA-NO-SUCH-CODE-PAGE\"?>", kBody),
       Ending::Refused},
      {"bytes that are not UTF-8 in a UTF-8 text",
       Project("<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
               {kBody[0], kBody[1], "<N>\xff\xfe</N>"}),
       Ending::Refused},
      {"bytes outside US-ASCII in an ASCII text",
       Project("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>",
               {kBody[0], kBody[1], "<N>\x80\xa0</N>"}),
       Ending::Refused},
      {"a lead byte without its trail in Shift_JIS",
       Project("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
               {kBody[0], kBody[1], "<N>\x82</N>"}),
       Ending::Refused},
      {"8-bit text declared as UTF-16",
       Project("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", kBody), Ending::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = RunHostile("p.npj", c.text);
    EXPECT_EQ(EndingName(out.ending), EndingName(c.ending)) << out.message;
  }
}

TEST(HostileProject, MemoryRunningShortIsAFailureNeverAPartOfTheMap) {
  // The sanitizer's allocator ends the process on an allocation it cannot serve instead of
  // returning nothing, and its shadow memory does not fit under an address-space limit.
  if (kAddressSanitizer) GTEST_SKIP() << "needs the plain allocator";
  // An object takes about 95 bytes of text, so the whole is about 5.7 MB, and the limits below
  // leave from about 5.7 to 137 MB above what the child holds at its start.
  constexpr int kObjects = 60000;
  std::string text = "<NILE_PROJECT>\r\n<MISSION_NAME>Oasis</MISSION_NAME>\r\n";
  for (int i = 0; i < kObjects; ++i) {
    text += "<OBJECT><TYPE_ID>1292</TYPE_ID><NAME>Tower " + std::to_string(i) +
            "</NAME><POSITION>10 20 30</POSITION></OBJECT>\r\n";
  }
  // EVENTS stands last, so a map cut off before its end loses this element or the closing tag
  // after it.
  text += "<EVENTS>the end</EVENTS>\r\n</NILE_PROJECT>\r\n";
  const Fixture kinds[] = {{"big.npj", text},
                           {"big.npz", testing::PackedProject(ProjectKind::PackedV1, text)}};
  // From too little to read the file to enough for the whole conversion: somewhere between,
  // memory runs out while the text is parsed.
  const double extra_per_text_byte[] = {1,   1.5, 2,   2.2, 2.4, 2.6, 2.8, 3, 3.2,
                                        3.4, 3.6, 3.8, 4,   4.5, 5,   5.5, 6, 7,
                                        8,   9,   10,  12,  14,  16,  24};
  for (const Fixture& kind : kinds) {
    int written = 0;
    for (const double extra : extra_per_text_byte) {
      SCOPED_TRACE(kind.input + ": limit " + std::to_string(extra) + " bytes a byte of text");
      const auto more = static_cast<rlim_t>(extra * static_cast<double>(text.size()));
      // The folder is fresh for each limit, so no output of an earlier run can pass for this
      // one's. The snapshot is taken once both inputs are there and before the child starts, since
      // CheckPromises is handed it as the state before the run.
      TempDir dir;
      dir.Write(kind.input, kind.bytes);
      dir.Write(testing::kSentinel, testing::SentinelMission());
      const testing::Snapshot before = testing::TakeSnapshot(dir.path());
      testing::InChild child;
      child.address_space_above_start = more;
      Outcome out = testing::RunInChild(dir, {kind.input, testing::kSentinel}, child);
      testing::CheckPromises(dir, kind.input, before, out);
      // Short of memory, a map is neither refused as if it were bad nor saved in part.
      EXPECT_NE(EndingName(out.ending), EndingName(Ending::Refused)) << out.message;
      for (const std::string& call : out.calls) {
        EXPECT_EQ(call.find("NO TAVU"), std::string::npos) << call;
      }
      // A failure is an accepted ending at a tight limit and leaves no map to look into.
      if (out.ending != Ending::Written) continue;
      ++written;
      std::string output = dir.Read("KW_" + kind.input);
      // A packed output hides its text, so it is unpacked before the objects are counted.
      const DetectedKind detected = DetectKind(output);
      if (detected.kind != ProjectKind::Plain) output = Unpack(output, detected.kind, "KW_");
      std::size_t ids = 0;
      for (std::size_t at = 0; (at = output.find("<TYPE_ID>", at)) != std::string::npos; ++at) {
        ++ids;
      }
      EXPECT_EQ(ids, static_cast<std::size_t>(kObjects));
      // The input has a line break between these two tags, which the output is expected not to
      // keep.
      EXPECT_NE(output.find("<EVENTS>the end</EVENTS></NILE_PROJECT>"), std::string::npos);
    }
    // Without this the test would pass even if memory ran out at every limit and no map was ever
    // looked at.
    EXPECT_GT(written, 0) << "the limits never allowed the whole conversion";
  }
}

// Watches a FIFO and a TCP port on the loopback: records whether anyone opened the one or
// connected to the other, and answers both so that a reader is never left waiting.
class EntityTrap {
 public:
  // Port 0 in the zeroed address lets the kernel choose a free one, which getsockname then reads
  // back for HttpUrl. The thread starts last, when the FIFO, the listener and all members exist;
  // started from the initialiser list it could read the flags before they are set up, as they are
  // declared after watcher_.
  EntityTrap() : fifo_(dir_.File("entity.fifo")) {
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0644), 0);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 8), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    watcher_ = std::thread([this] { Watch(); });
  }
  // The thread has to end before the listener is closed and before the members go, as it uses
  // both; a std::thread destroyed while still joinable would end the process.
  ~EntityTrap() {
    stop_ = true;
    watcher_.join();
    close(listener_);
  }
  std::string FileUrl() const { return "file://" + fifo_; }
  std::string HttpUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x.dtd"; }
  void Reset() { opened_ = connected_ = false; }
  bool Opened() const { return opened_; }
  bool Connected() const { return connected_; }
  // Sent to whoever opens the FIFO or connects, and then searched for in the output: finding it
  // would show that outside content got into a map.
  static constexpr char kMarker[] = "LEAKED-FROM-OUTSIDE";

 private:
  // Neither call waits, open because of O_NONBLOCK and accept because the listener is
  // non-blocking, so one thread can serve the two in turn and still notice stop_. Opening a FIFO
  // for writing this way succeeds only while a reader has the other end open, so success is itself
  // the proof of an access.
  void Watch() {
    while (!stop_) {
      const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
      if (fd >= 0) {
        opened_ = true;
        (void)!write(fd, kMarker, sizeof kMarker - 1);
        close(fd);
      }
      const int conn = accept(listener_, nullptr, nullptr);
      if (conn >= 0) {
        connected_ = true;
        const std::string reply = std::string("HTTP/1.0 200 OK\r\n\r\n") + kMarker;
        (void)!write(conn, reply.data(), reply.size());
        close(conn);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  TempDir dir_;
  std::string fifo_;
  int listener_ = -1;
  int port_ = 0;
  std::thread watcher_;
  std::atomic<bool> stop_{false}, opened_{false}, connected_{false};
};

TEST(HostileProject, ExternalEntitiesAreNeverReadNorFetched) {
  EntityTrap trap;
  const std::string file = trap.FileUrl();
  const std::string http = trap.HttpUrl();
  const struct {
    const char* what;
    std::string doctype;
    LineList body;
    // With the ampersands hidden from the repair: the references the output keeps, or the
    // failure the batch ends with.
    std::string kept;
    // Expected in the hidden run alone; written plainly, the same project converts, because its
    // references have lost their ampersands.
    std::string failure;
  } cases[] = {
      {"an external DTD on disk", "<!DOCTYPE NILE_PROJECT SYSTEM \"" + file + "\">", kBody, "", ""},
      {"an external DTD on the network", "<!DOCTYPE NILE_PROJECT SYSTEM \"" + http + "\">", kBody,
       "", ""},
      {"external parameter entities",
       "<!DOCTYPE NILE_PROJECT [<!ENTITY % f SYSTEM \"" + file + "\"><!ENTITY % h SYSTEM \"" +
           http + "\">%f;%h;]>",
       kBody, "", ""},
      {"external general entities",
       "<!DOCTYPE NILE_PROJECT [<!ENTITY f SYSTEM \"" + file + "\"><!ENTITY h SYSTEM \"" + http +
           "\">]>",
       {kBody[0], kBody[1], "<N>&f;&h;</N>"},
       "<N>&f;&h;</N>",
       ""},
      {"an entity for /etc/passwd",
       "<!DOCTYPE NILE_PROJECT [<!ENTITY p SYSTEM \"file:///etc/passwd\">]>",
       {"<MISSION_NAME>&p;</MISSION_NAME>", kBody[1], "<N>&p;</N>"},
       "",
       "\"MISSION_NAME\" does not hold a single text node"},
      {"internal entities beside external ones",
       "<!DOCTYPE NILE_PROJECT [<!ENTITY i \"in\"><!ENTITY p SYSTEM \"" + file + "\">]>",
       {kBody[0], kBody[1], "<N>&i; &p; &amp;</N>"},
       "<N>&i;&p; &amp;</N>",
       ""},
  };
  for (const auto& c : cases) {
    // In the plain run no reference reaches the parser, so it tests the declarations by
    // themselves; the hidden run tests the references too.
    for (const bool hidden : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (hidden ? ", ampersands hidden in UTF-7" : ""));
      trap.Reset();
      TempDir dir;
      const std::string project = Project("", c.body, c.doctype);
      dir.Write("p.npj", hidden ? WithHiddenAmpersands(project) : project);
      testing::TestBatch batch;
      std::string failure;
      try {
        testing::Watchdog watchdog;
        batch.Run({dir.File("p.npj")});
      } catch (const std::runtime_error& e) {
        failure = e.what();
      }
      // Checked before the branch below, so that it holds for runs that end in a failure as well.
      EXPECT_FALSE(trap.Opened());
      EXPECT_FALSE(trap.Connected());
      // The conversion has to stop with this message and write no map, which leaves nothing for
      // the checks further down to read.
      if (hidden && !c.failure.empty()) {
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_FALSE(dir.Has("KW_p.npj"));
        continue;
      }
      EXPECT_EQ(failure, "");
      ASSERT_TRUE(dir.Has("KW_p.npj"));
      // The output of the hidden run is still in UTF-7, where a kept "&f;" reads "+ACY-f;", so it
      // is decoded before the searches.
      const std::string out = hidden ? FromUtf7(dir.Read("KW_p.npj")) : dir.Read("KW_p.npj");
      EXPECT_EQ(out.find(EntityTrap::kMarker), std::string::npos);
      EXPECT_EQ(out.find("root:"), std::string::npos);  // no line of /etc/passwd
      if (hidden) {
        // In the last case the blank between "&i;" and "&p;" is expected to vanish, while the one
        // before "&amp;" stays, being part of a longer text.
        EXPECT_NE(out.find(c.kept), std::string::npos) << out;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
