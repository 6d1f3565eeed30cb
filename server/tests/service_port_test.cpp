// Service port and discovery on loopback with ports the system picks: the
// greeting parser on byte strings, the TCP query read by a raw client, the
// UDP query, the dispatch to the dialogues, greetings in pieces, the
// greeting and dialogue time-outs and the connection bound (with short
// times), a few hundred clients at once, a burst of discovery queries, a
// port already taken, and shutdown with open connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "devices/device_info.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "server_fixture.h"
#include "server_info.h"
#include "qeltest/ready.h"

namespace {

// The size is given explicitly so that zeros inside or at the end of the text are kept.
// "QELNS-Query" has 11 characters, so size 12 takes the literal's own terminator as the greeting's
// zero and size 11 leaves it out.
std::vector<BYTE> Bytes(const char* text, size_t size) { return std::vector<BYTE>(text, text + size); }

// The closing zero is part of the match, so a query needs 12 bytes and an action 14, and bytes
// after the zero change nothing. Whatever does not match, down to empty input, falls to the job
// dialogue, so there is no "unknown" result to handle.
TEST(Greeting, FirstBytesChooseTheDialogue) {
  struct Case {
    std::vector<BYTE> bytes;
    Greeting expected;
  };
  const Case cases[] = {
      {Bytes("QELNS-Query", 12), Greeting::Query},        {Bytes("QELNS-Query\0trailing bytes", 26), Greeting::Query},
      {Bytes("QELNS-Query", 11), Greeting::JobDialogue},  // without its zero
      {Bytes("QELNS-Quer", 10), Greeting::JobDialogue},   // split over receives
      {Bytes("QELNET-Action", 14), Greeting::Action},     {Bytes("QELNET-Action", 13), Greeting::JobDialogue},
      {Bytes("QELNS-Action", 13), Greeting::JobDialogue},  // the client library's greeting
      {Bytes("qelns-query", 12), Greeting::JobDialogue},  {{}, Greeting::JobDialogue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyGreeting(c.bytes.data(), c.bytes.size()), c.expected)
        << std::string(c.bytes.begin(), c.bytes.end());
  }
  // The length claims 12 bytes, so the pointer itself has to be checked before anything is
  // compared.
  EXPECT_EQ(ClassifyGreeting(nullptr, 12), Greeting::JobDialogue);
  EXPECT_TRUE(IsDiscoveryQuery(reinterpret_cast<const BYTE*>("QELNS-Query"), 12));
  EXPECT_FALSE(IsDiscoveryQuery(reinterpret_cast<const BYTE*>("QELNS-Query"), 11));
  EXPECT_FALSE(IsDiscoveryQuery(nullptr, 0));
}

// GreetingComplete only decides when reading may stop; ClassifyGreeting then decides what was
// read. A complete greeting need not be a known one: a lone zero byte is complete and goes to the
// job dialogue.
TEST(Greeting, ReadUntilItsZeroOrFiftyBytes) {
  struct Case {
    std::vector<BYTE> bytes;
    bool complete;
  };
  const Case cases[] = {
      {Bytes("QELNS-Qu", 8), false},      // first piece of a query
      {Bytes("QELNS-Query", 11), false},  // the zero still to come
      {Bytes("QELNS-Query", 12), true},
      {Bytes("QELNS-Action", 13), true},  // the client library's greeting
      {Bytes("\0", 1), true},
      {std::vector<BYTE>(49, 'Q'), false},
      {std::vector<BYTE>(50, 'Q'), true},  // no zero in 50 bytes: read no further
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GreetingComplete(c.bytes.data(), c.bytes.size()), c.complete)
        << std::string(c.bytes.begin(), c.bytes.end());
  }
  EXPECT_FALSE(GreetingComplete(nullptr, 12));
}

// The capacity counts 16-bit units, so 4 stands for the whole 8-byte field, and the result is the
// number of units written without the padding. Units are stored low byte first.
TEST(ServerInfoText, Utf16FieldsArePaddedOrFilled) {
  BYTE field[8];
  // A non-zero fill shows that the padding zeros are really written and not just left over.
  std::memset(field, 0xEE, sizeof field);
  EXPECT_EQ(PutUtf16Text(field, 4, "ab"), 2u);
  const BYTE padded[] = {'a', 0, 'b', 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(field, padded, 8), 0);
  EXPECT_EQ(PutUtf16Text(field, 4, "abcdef"), 4u);  // full field, no terminator
  EXPECT_EQ(field[6], 'd');
  // The two UTF-8 bytes C3 BC become the single unit 00FC, stored as FC 00 in bytes 2 and 3. The
  // four units that fit are therefore Z, U+00FC, r and i.
  EXPECT_EQ(PutUtf16Text(field, 4, "Z\xC3\xBCrich"), 4u);
  EXPECT_EQ(field[2], 0xFC);
  EXPECT_EQ(field[3], 0x00);
  // A character outside the basic plane is never cut in half.
  EXPECT_EQ(PutUtf16Text(field, 4, "abc\xF0\x9F\x92\xBF"), 3u);
  // The last character needs a surrogate pair, but after a, b and c only one unit is free. That
  // unit is zeroed, replacing the 'i' that the call before left in byte 6.
  EXPECT_EQ(field[6], 0);
  // A byte that starts no sequence becomes U+FFFD.
  PutUtf16Text(field, 4, "\xFF");
  EXPECT_EQ(field[0], 0xFD);
  EXPECT_EQ(field[1], 0xFF);
}

// Runs a real CTransfer on loopback inside the test process. A test stores its configuration
// values and process settings first, then calls Start, then talks to the reported ports through
// the static socket helpers.
class ServicePortTest : public ServerFolderTest {
 protected:
  // The process settings are set again for each test because they can be changed by one:
  // WebPortAndDefaultsInTheRecord turns the web service on.
  void SetUp() override {
    ServerFolderTest::SetUp();
    Process().standAlone = true;  // no system event log from tests
    Process().webService = false;
    Process().webPort = 8080;
  }
  // transfer_ was built on a raw pointer to config_, so it has to go first. Both go before the
  // base fixture takes its folder down.
  void TearDown() override {
    transfer_.reset();
    config_.reset();
    ServerFolderTest::TearDown();
  }
  // Loopback, ports the system picks; `adjust` changes times and bounds.
  void Start(const std::function<void(ListenerSettings&)>& adjust = nullptr) {
    // The configuration object is built here and not in SetUp, so that values a test stores before
    // Start are already in place.
    config_ = std::make_unique<CConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    ListenerSettings settings;
    settings.address = INADDR_LOOPBACK;
    settings.ephemeralService = true;
    settings.ephemeralDiscovery = true;
    // Runs after the defaults are set, so a test can override any of them, and before the settings
    // are handed to the transfer.
    if (adjust) adjust(settings);
    transfer_->SetListenerSettings(settings);
    transfer_->SetRecorderInfoSource([](CCdxDeviceInfo* combined, bool* dvd) {
      *combined = Recorder();
      *dvd = true;
    });
    // The order matters: the system picks a port only when a socket is bound, so the port numbers
    // are read after WaitListening reports success. The ASSERT macros also require this function
    // to return void.
    ASSERT_NE(transfer_->StartThreads(), nullptr);
    ASSERT_TRUE(transfer_->WaitListening(10000));
    ASSERT_NE(transfer_->ServicePort(), 0);
    ASSERT_NE(transfer_->DiscoveryPort(), 0);
  }
  // The combined recorder record the scheduler would hand out.
  static CCdxDeviceInfo Recorder() {
    // The content is fixed, so a test can call this again and compute the very bytes the server
    // should have put in its record.
    CCdxDeviceInfo info;
    std::strcpy(info.m_Vendor, "VENDOR");
    std::strcpy(info.m_Product, "Combined writer");
    info.m_Flags = 0x50000000u;
    return info;
  }
  // Returns a connected socket that the caller must close, or -1. With the receive limit a silent
  // server makes recv fail after 30 seconds, which the tests can tell from a close, where recv
  // returns 0.
  static int Connect(WORD port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    timeval timeout{30, 0};  // a bound on a hung server, never a pace
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
  }
  // Sends the bytes and reads until the server closes.
  static std::vector<BYTE> Exchange(WORD port, const std::vector<BYTE>& request) {
    int fd = Connect(port);
    // ASSERT cannot be used in a function that returns a value, so a failed connection is recorded
    // here and gives an empty answer.
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::vector<BYTE> answer;
    BYTE buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // A close, a reset and the 30-second limit all end the loop. A cut-off answer is returned as
      // it is, so callers have to check its size or content.
      if (n <= 0) break;
      answer.insert(answer.end(), buffer, buffer + n);
    }
    close(fd);
    return answer;
  }
  // The offset is in bytes but the length in 16-bit units. Reading stops at a zero unit or at the
  // end of the field, since a full field has no terminator. The record must reach offset + 2 *
  // units; characters outside ASCII come back as '?'.
  static std::string Utf16At(const std::vector<BYTE>& record, size_t offset, size_t units) {
    std::string text;
    for (size_t i = 0; i < units; ++i) {
      WORD unit = static_cast<WORD>(record[offset + 2 * i] | record[offset + 2 * i + 1] << 8);
      if (unit == 0) break;
      text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
  }
  static WORD WordAt(const std::vector<BYTE>& record, size_t offset) {
    return static_cast<WORD>(record[offset] | record[offset + 1] << 8);
  }

  std::unique_ptr<CConfig> config_;
  std::unique_ptr<CTransfer> transfer_;
};

// The text fields follow one another without gaps: 16 units at 1066 end at 1098, 51 units end at
// 1200, 6 units at 1212, 51 units at 1314. A changed width moves every later offset.
TEST_F(ServicePortTest, TcpQueryAnswersTheRecordFieldByField) {
  SetText("serverName", "Disc tower");
  SetText("serverLocation", std::string(80, 'L'));
  Start();
  std::vector<BYTE> record = Exchange(transfer_->ServicePort(), Bytes("QELNS-Query", 12));
  ASSERT_EQ(record.size(), kServerInfoSize);
  EXPECT_EQ(WordAt(record, 0), transfer_->ServicePort());
  EXPECT_EQ(WordAt(record, 2), 0);  // web interface off although a web port is set
  EXPECT_EQ(record[4], 1);          // logins required
  EXPECT_EQ(record[5], 1);
  for (size_t i = 6; i < 66; ++i) EXPECT_EQ(record[i], 0) << i;
  // The toolkit's 696-byte form of the combined record, byte for byte.
  BYTE device[CCdxDeviceInfo::kSize];
  Recorder().Store(device);
  EXPECT_EQ(std::memcmp(record.data() + 66, device, sizeof device), 0);
  EXPECT_NE(std::string(record.begin() + 66, record.begin() + 762).find("Combined writer"), std::string::npos);
  for (size_t i = 762; i < 1066; ++i) EXPECT_EQ(record[i], 0) << i;
  // One byte more than gethostname may fill, and zeroed, so the name stays terminated even if it
  // is cut. The record holds at most 51 units of it, hence the substr below.
  char host[81] = {};
  gethostname(host, 80);
  EXPECT_EQ(Utf16At(record, 1098, 51), std::string(host).substr(0, 51));
  std::string ip = Utf16At(record, 1066, 16);
  in_addr parsed{};
  // An empty address field is accepted; only a text that is present has to parse as an IPv4
  // address.
  if (!ip.empty()) {
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  }
  EXPECT_EQ(Utf16At(record, 1200, 6), "4.60");
  EXPECT_EQ(Utf16At(record, 1212, 51), "Disc tower");
  EXPECT_EQ(Utf16At(record, 1314, 81), std::string(80, 'L'));
  // The 80 letters take 160 bytes, so the 81st unit of the location field is its terminator.
  EXPECT_EQ(WordAt(record, 1314 + 160), 0);

  // Bytes after the greeting are ignored.
  std::vector<BYTE> withTail = Bytes("QELNS-Query\0and more", 20);
  EXPECT_EQ(Exchange(transfer_->ServicePort(), withTail), record);
}

TEST_F(ServicePortTest, WebPortAndDefaultsInTheRecord) {
  Process().webService = true;
  SetDword("identification", 0);
  Start();
  std::vector<BYTE> record(kServerInfoSize);
  // Builds the record directly, without a connection. The name and location were never set here,
  // so the defaults must appear.
  EXPECT_EQ(transfer_->BuildServerInfo(record.data()), kServerInfoSize);
  EXPECT_EQ(WordAt(record, 2), 8080);
  EXPECT_EQ(record[4], 0);
  EXPECT_EQ(Utf16At(record, 1212, 51), "Network CD/DVD Mastering Server");
  EXPECT_EQ(Utf16At(record, 1314, 81), "Unknown location");
}

// The TCP answer serves as the expected value, which ties both ways of asking to one record. The
// second round on the same socket shows that a query can be repeated.
TEST_F(ServicePortTest, UdpQueryGetsAnEmptyDatagramThenTheSameRecord) {
  Start();
  std::vector<BYTE> expected = Exchange(transfer_->ServicePort(), Bytes("QELNS-Query", 12));
  ASSERT_EQ(expected.size(), kServerInfoSize);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(transfer_->DiscoveryPort());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(sendto(fd, "QELNS-Query", 12, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 12);
    // Larger than the record, so a datagram that is too long shows up in the length instead of
    // being cut to fit.
    std::vector<BYTE> buffer(4000);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t first = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // On a datagram socket 0 means an empty datagram has arrived, not that the peer has closed.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(ntohs(from.sin_port), transfer_->DiscoveryPort());
    ssize_t second = recv(fd, buffer.data(), buffer.size(), 0);
    ASSERT_EQ(second, static_cast<ssize_t>(kServerInfoSize));
    buffer.resize(kServerInfoSize);
    EXPECT_EQ(buffer, expected);
  }
  close(fd);
}

TEST_F(ServicePortTest, OverLongDatagramsAreNoQuery) {
  Start();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(transfer_->DiscoveryPort());
  // Longer than the 2,744 bytes a query may have: dropped although it
  // starts like one; then a query and its two answers, and nothing more.
  std::vector<char> big(3000, 'x');
  std::memcpy(big.data(), "QELNS-Query", 12);
  ASSERT_EQ(sendto(fd, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 3000);
  ASSERT_EQ(sendto(fd, "QELNS-Query", 12, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 12);
  std::vector<BYTE> buffer(4000);
  EXPECT_EQ(recv(fd, buffer.data(), buffer.size(), 0), 0);
  EXPECT_EQ(recv(fd, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(kServerInfoSize));
  ASSERT_EQ(sendto(fd, "QELNS-Query", 12, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 12);
  EXPECT_EQ(recv(fd, buffer.data(), buffer.size(), 0), 0);
  EXPECT_EQ(recv(fd, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(kServerInfoSize));
  close(fd);
}

TEST_F(ServicePortTest, OtherGreetingsRunTheirDialogues) {
  Start();
  // The dialogues are set after the threads have started but before the first client connects.
  // Exchange reads until the close, so each exact match below also shows that the server closes
  // the connection once the dialogue returns.
  transfer_->SetJobDialogue([](ConnectionContext* context) {
    // The dialogue starts after the greeting: it prompts first.
    send(context->socket, "JOB:", 4, MSG_NOSIGNAL);
    send(context->socket, context->address, std::strlen(context->address), MSG_NOSIGNAL);
  });
  transfer_->SetActionDialogue([](ConnectionContext* context) { send(context->socket, "ACT", 3, MSG_NOSIGNAL); });
  WORD port = transfer_->ServicePort();
  auto text = [](const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  EXPECT_EQ(text(Exchange(port, Bytes("QELNS-Action", 13))), "JOB:127.0.0.1");
  EXPECT_EQ(text(Exchange(port, Bytes("hello", 6))), "JOB:127.0.0.1");
  EXPECT_EQ(text(Exchange(port, Bytes("QELNET-Action", 14))), "ACT");
  // An over-long greeting: only the first 50 bytes are read by the dispatch.
  EXPECT_EQ(text(Exchange(port, std::vector<BYTE>(5000, 'Q'))), "JOB:127.0.0.1");
  // A client that closes before sending, or before its greeting's zero,
  // gets nothing, and the server goes on.
  int silent = Connect(port);
  ASSERT_GE(silent, 0);
  close(silent);
  int unfinished = Connect(port);
  ASSERT_GE(unfinished, 0);
  send(unfinished, "QELNS-Query", 11, MSG_NOSIGNAL);
  // Closing only the sending side gives the server its end of input while this client can still
  // receive, so the 0 below proves that no answer was sent.
  shutdown(unfinished, SHUT_WR);
  BYTE buffer[16];
  EXPECT_EQ(recv(unfinished, buffer, sizeof buffer, 0), 0);
  close(unfinished);
  EXPECT_EQ(Exchange(port, Bytes("QELNS-Query", 12)).size(), kServerInfoSize);
}

// A greeting is read until its zero, however it is cut into sends.
TEST_F(ServicePortTest, GreetingInPiecesIsAnswered) {
  Start();
  transfer_->SetActionDialogue([](ConnectionContext* context) { send(context->socket, "ACT", 3, MSG_NOSIGNAL); });
  WORD port = transfer_->ServicePort();
  // The explicit lengths carry the zero: "ery" with 4 and "Action" with 7 bytes. The pieces add up
  // to 12, 12 and 14 bytes, and in the second case the zero travels alone.
  const std::vector<std::vector<std::string>> splits = {
      {"QELNS-Qu", std::string("ery", 4)},
      {"Q", "ELNS-Query", std::string(1, '\0')},
      {"QELNET-", std::string("Action", 7)},
  };
  for (const auto& pieces : splits) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    for (const std::string& piece : pieces) {
      ASSERT_EQ(send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // separate receives on the server
    }
    std::vector<BYTE> answer;
    BYTE buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.insert(answer.end(), buffer, buffer + n);
    close(fd);
    // Only the action split begins with this piece; the other two are queries and must bring a
    // whole record.
    if (pieces.front() == "QELNET-") EXPECT_EQ(std::string(answer.begin(), answer.end()), "ACT");
    else EXPECT_EQ(answer.size(), kServerInfoSize) << pieces.front();
  }
}

// A connection that sends no whole greeting in time is closed; a dialogue
// whose client stops sending gets a failed read after the idle time instead
// of waiting for ever.
TEST_F(ServicePortTest, GreetingAndDialogueReadsAreTimed) {
  Start([](ListenerSettings& settings) {
    settings.greetingTimeoutMs = 200;
    settings.dialogueIdleMs = 200;
  });
  // The result starts at 1, which is neither a close (0) nor a failure (-1), so a read that never
  // took place cannot pass for either.
  struct Read {
    ssize_t result = 1;
    int error = 0;
  };
  // Shared ownership keeps the result alive for the dialogue's thread even if a failed ASSERT
  // leaves the test early.
  auto read = std::make_shared<Read>();
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  transfer_->SetJobDialogue([read, done](ConnectionContext* context) {
    BYTE buffer[16];
    read->result = recv(context->socket, buffer, sizeof buffer, 0);
    // errno is saved right after recv, before another call can change it. The event is set last,
    // so both values are complete when the test wakes.
    read->error = errno;
    SetEvent(done);
  });
  WORD port = transfer_->ServicePort();
  // Covers a client that sends nothing and one that stops in the middle of a greeting.
  for (size_t sent : {size_t{0}, size_t{5}}) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    send(fd, "QELNS", sent, MSG_NOSIGNAL);
    BYTE buffer[16];
    // Closed by the server (the client's own limit is 30 s).
    EXPECT_EQ(recv(fd, buffer, sizeof buffer, 0), 0) << sent;
    close(fd);
  }
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  // The 4 bytes include the zero, so the greeting is complete and unknown. The job dialogue
  // starts, and from here the idle time applies, not the greeting time.
  send(fd, "job", 4, MSG_NOSIGNAL);
  ASSERT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(read->result, -1);
  EXPECT_TRUE(read->error == EAGAIN || read->error == EWOULDBLOCK) << read->error;
  BYTE buffer[16];
  EXPECT_EQ(recv(fd, buffer, sizeof buffer, 0), 0);
  close(fd);
  EXPECT_EQ(transfer_->PendingGreetings(), 0u);
  CloseHandle(done);
}

// Connections beyond the bound are closed at once; the held ones stay, and
// when one leaves a new one is served.
TEST_F(ServicePortTest, ConnectionsBeyondTheBoundAreClosedAtOnce) {
  Start([](ListenerSettings& settings) {
    settings.maxConnections = 4;
    settings.greetingTimeoutMs = 120000;  // longer than the client's limit: only the bound can close
  });
  WORD port = transfer_->ServicePort();
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(Connect(port));
    ASSERT_GE(idle.back(), 0);
  }
  // connect succeeds as soon as the kernel has queued the connection, perhaps before the server
  // has accepted it. The count has to reach 4 before the extra client can be said to exceed the
  // bound. Both waits share this deadline.
  auto deadline = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
  while (transfer_->PendingGreetings() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(transfer_->PendingGreetings(), 4u);
  int extra = Connect(port);
  ASSERT_GE(extra, 0);
  BYTE buffer[16];
  ssize_t n = recv(extra, buffer, sizeof buffer, 0);
  // A close at once can reach the client as an orderly end or as a reset. A receive that ran into
  // its time limit has another errno and fails the check.
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
  close(extra);
  close(idle.back());
  idle.pop_back();
  // The server notices the closed client only after a moment; a new connection made before that
  // could still be turned away.
  while (transfer_->PendingGreetings() > 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Exchange(port, Bytes("QELNS-Query", 12)).size(), kServerInfoSize);
  for (int fd : idle) close(fd);
}

// A burst of queries from many clients is answered in full by the one
// discovery thread: every query gets its empty datagram and then its
// record, never the record first.
TEST_F(ServicePortTest, DiscoveryBurstIsAnsweredInFullAndInOrder) {
  Start();
  constexpr int kClients = 20;
  constexpr int kQueries = 100;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(transfer_->DiscoveryPort());
  std::vector<int> fds;
  for (int c = 0; c < kClients; ++c) {
    // Non-blocking, so the receive loop below can empty each socket and stop at the first failed
    // recv.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // Asks for 4 MiB because nothing is read until all 2,000 queries are sent, and a full UDP
    // buffer drops datagrams.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fds.push_back(fd);
  }
  for (int q = 0; q < kQueries; ++q) {
    for (int fd : fds) {
      ASSERT_EQ(sendto(fd, "QELNS-Query", 12, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 12);
    }
  }
  std::vector<int> empties(kClients, 0), records(kClients, 0);
  bool ordered = true;
  int answered = 0;
  auto deadline = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
  std::vector<BYTE> buffer(4000);
  while (answered < kClients * kQueries && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    poll(polls.data(), polls.size(), 1000);
    for (int c = 0; c < kClients; ++c) {
      // The condition is >= 0 because an empty datagram is one of the answers; the loop ends at
      // -1.
      for (ssize_t n; (n = recv(fds[c], buffer.data(), buffer.size(), 0)) >= 0;) {
        if (n == 0) {
          ++empties[c];
        } else {
          EXPECT_EQ(n, static_cast<ssize_t>(kServerInfoSize));
          ++records[c];
          ++answered;
          // At every point a client must have seen at least as many empty datagrams as records.
          // Empty, record, empty, record counts 1/0, 1/1, 2/1, 2/2; a record arriving first gives
          // 0/1 and is caught.
          if (records[c] > empties[c]) ordered = false;
        }
      }
    }
  }
  EXPECT_EQ(answered, kClients * kQueries);
  EXPECT_TRUE(ordered);
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(empties[c], kQueries) << c;
  for (int fd : fds) close(fd);
}

TEST_F(ServicePortTest, HundredsOfClientsAtOnceAreAllAnswered) {
  Start();
  constexpr int kClients = 300;
  WORD port = transfer_->ServicePort();
  std::vector<int> fds;
  // All clients are connected before the first one sends, so the server holds 300 connections at
  // the same time.
  for (int i = 0; i < kClients; ++i) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  for (int fd : fds) ASSERT_EQ(send(fd, "QELNS-Query", 12, MSG_NOSIGNAL), 12);
  std::vector<size_t> received(kClients, 0);
  std::vector<bool> closed(kClients, false);
  int open = kClients;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  BYTE buffer[4096];
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    // Closed clients are left out of the poll list, so its positions no longer match client
    // numbers. Once client 0 is done, slot 0 belongs to client 1.
    std::vector<int> index;
    for (int i = 0; i < kClients; ++i) {
      if (!closed[i]) {
        polls.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    }
    int ready = poll(polls.data(), polls.size(), 1000);
    ASSERT_GE(ready, 0);
    for (size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].revents == 0) continue;
      int i = index[k];
      ssize_t n = recv(fds[i], buffer, sizeof buffer, 0);
      if (n > 0) {
        // A record may arrive in several parts, so the bytes are added up and compared only after
        // the close.
        received[i] += static_cast<size_t>(n);
      } else {
        // A receive error also counts as closed; a client that lost data this way is found by the
        // size check below.
        closed[i] = true;
        --open;
      }
    }
  }
  EXPECT_EQ(open, 0);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(received[i], kServerInfoSize) << i;
  for (int fd : fds) close(fd);
  // Still serving.
  EXPECT_EQ(Exchange(port, Bytes("QELNS-Query", 12)).size(), kServerInfoSize);
}

TEST_F(ServicePortTest, ATakenPortEndsTheListener) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one and getsockname reads it back for the
  // server to collide with.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  // Set up by hand because Start expects listening to succeed. ephemeralService stays unset so
  // that the number given to SetServicePort is used.
  config_ = std::make_unique<CConfig>(server_.c_str());
  transfer_ = std::make_unique<CTransfer>(config_.get());
  ListenerSettings settings;
  settings.address = INADDR_LOOPBACK;
  settings.ephemeralDiscovery = true;
  transfer_->SetListenerSettings(settings);
  transfer_->SetServicePort(ntohs(address.sin_port));
  HANDLE listener = transfer_->StartThreads();
  ASSERT_NE(listener, nullptr);
  EXPECT_FALSE(transfer_->WaitListening(10000));
  // The exit code is final only once the thread has ended. It carries the error number of the
  // failed bind.
  ASSERT_EQ(WaitForSingleObject(listener, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(listener, &code);
  EXPECT_EQ(code, static_cast<DWORD>(EADDRINUSE));
  close(blocker);
}

TEST_F(ServicePortTest, PortZeroStartsNothing) {
  config_ = std::make_unique<CConfig>(server_.c_str());
  transfer_ = std::make_unique<CTransfer>(config_.get());
  // Here 0 means no service at all, unlike in bind, where it asks for any free port; the tests
  // request that through ephemeralService.
  transfer_->SetServicePort(0);
  EXPECT_EQ(transfer_->StartThreads(), nullptr);
  EXPECT_EQ(transfer_->DiscoveryPort(), 0);
}

TEST_F(ServicePortTest, StopEndsOpenConnections) {
  Start();
  HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  transfer_->SetJobDialogue([entered](ConnectionContext* context) {
    SetEvent(entered);
    BYTE buffer[64];
    while (recv(context->socket, buffer, sizeof buffer, 0) > 0) {
    }
  });
  int fd = Connect(transfer_->ServicePort());
  ASSERT_GE(fd, 0);
  send(fd, "hello", 6, MSG_NOSIGNAL);
  // Waits until the dialogue is running, so that the connection is counted and its thread is in or
  // about to enter recv.
  ASSERT_EQ(WaitForSingleObject(entered, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(transfer_->ActiveConnections(), 1);
  transfer_->StopThreads();
  // Checked without waiting: StopThreads must not return before the blocked dialogue has ended,
  // although the client has neither closed nor sent more. Only then may the event that the
  // dialogue uses be closed.
  EXPECT_EQ(transfer_->ActiveConnections(), 0);
  close(fd);
  CloseHandle(entered);
}

}  // namespace
