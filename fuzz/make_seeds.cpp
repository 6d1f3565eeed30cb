// Writes the seed corpora of the fuzz harnesses with the suite's own
// writers: `qel_fuzz_seeds <corpus folder>` fills <corpus folder>/<harness>/
// (the committed corpora under fuzz/corpus were made this way). The
// resource scripts are seeded from resources/ by copying.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access.h"
#include "core/file64.h"
#include "core/toc.h"
#include "devices/native_image.h"
#include "fuzz_support.h"
#include "image/image_data.h"
#include "mfc/afx.h"
#include "process_settings.h"
#include "queue_file.h"
#include "win32/profile.h"
#include "win32/registry.h"

namespace {

std::string g_out;

void Save(const std::string& harness, const std::string& name, const std::vector<BYTE>& bytes) {
  qelfuzz::SaveSeed(g_out, harness, name, bytes);
}

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

std::vector<BYTE> ReadAll(const std::string& path) { return qelfuzz::ReadFileBytes(path); }

CCdxTOC AudioLayout(DWORD tracks) {
  CCdxTOC toc;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  toc.m_sessions.SetSize(1);
  toc.m_sessions[0].m_type = CDX_SESSION_CDDA;
  for (DWORD t = 0; t < tracks; ++t) {
    CCdxTrack track;
    track.m_size = track.m_length = 300;
    track.m_indexes.Add(150);
    track.m_indexes.Add(150);
    toc.m_sessions[0].m_tracks.Add(track);
  }
  return toc;
}

void AddTexts(CCdxTOC& toc, const char* album) {
  toc.m_albums.SetSize(1);
  toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = album;
  toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer] = "Performer";
  for (DWORD t = 0; t < toc.SessionGet(0).TrackTot(); ++t) {
    CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    track.m_cdText.SetSize(1);
    track.m_cdText[0].m_texts[CCdxTextTrack::kTitle] = ("Track " + std::to_string(t + 1)).c_str();
  }
}

std::vector<BYTE> Archived(CCdxTOC& toc) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    toc.Serialize(ar);
    ar.Close();
  }
  return std::vector<BYTE>(file.GetData(), file.GetData() + file.GetLength());
}

std::vector<BYTE> Packs(CCdxTOC& toc, DWORD tracks) {
  if (toc.CDTextEncode() != 1) std::abort();
  BYTE* bytes = nullptr;
  DWORD length = 0;
  toc.CDTextGet(bytes, length);
  // The harness takes the track count from the first byte.
  std::vector<BYTE> out(1 + static_cast<size_t>(length));
  out[0] = static_cast<BYTE>(tracks - 1);
  if (length != 0) std::memcpy(out.data() + 1, bytes, length);
  delete[] bytes;
  return out;
}

void DiscArchives() {
  CCdxTOC audio = AudioLayout(3);
  AddTexts(audio, "Album");
  Save("disc_archive", "audio_with_texts", Archived(audio));
  CCdpImageData record;
  record.SetVolumeName("VOLUME");
  CCdxTOC data = AudioLayout(1);
  data.SessionGet(0).m_type = CDX_SESSION_MODE1;
  data.m_medium.SetDataBase(&record, TRUE);
  data.SessionGet(0).TrackGet(0).m_medium.SetDataBase(&record, TRUE);
  Save("disc_archive", "data_with_image_record", Archived(data));
}

void NativeImages() {
  CCdxTOC toc = AudioLayout(2);
  AddTexts(toc, "Image");
  // Tracks of a few blocks keep the stored data, and the seed, small.
  for (DWORD t = 0; t < 2; ++t) {
    CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    track.m_size = track.m_length = 4;
    track.m_indexes[0] = 0;
    track.m_indexes[1] = 4;
  }
  const std::string path = qelfuzz::WorkFolder() + "/seed.cdi";
  const ULONGLONG size = CCdxNativeImage::DataSize(toc);
  { std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), '\0'); }
  CFile64 file;
  if (file.Init64(path.c_str(), TRUE, FALSE, nullptr) != 0) std::abort();
  if (!CCdxNativeImage::WriteLayout(file, toc, size, nullptr, "seeds")) std::abort();
  file.Deinit64();
  Save("native_image", "two_audio_tracks.cdi", ReadAll(path));
}

void CdTextPacks() {
  CCdxTOC two = AudioLayout(2);
  AddTexts(two, "Two tracks");
  Save("cdtext_packs", "two_tracks", Packs(two, 2));
  CCdxTOC latin = AudioLayout(5);
  AddTexts(latin, "Caf\xC3\xA9 \xC3\xA0 la carte");
  std::memcpy(latin.m_catalog, "1234567890123", 13);
  std::memcpy(latin.SessionGet(0).TrackGet(0).m_isrc, "XYBLG1101234", 12);
  Save("cdtext_packs", "five_tracks_latin1_codes", Packs(latin, 5));
}

void RegistryHives() {
  const std::string folder = qelfuzz::WorkFolder() + "/registry";
  std::filesystem::create_directories(folder);
  setenv("QEL_REGISTRY_DIR", folder.c_str(), 1);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Settings\\Odd%Name", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                     &key, nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  DWORD number = 128;
  RegSetValueEx(key, "CacheMB", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  const char text[] = "C:\\Temp \"quoted\"\ttab";
  RegSetValueEx(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  const char multi[] = "one\0two\0";
  RegSetValueEx(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
  const BYTE blob[] = {0, 1, 2, 0xFF};
  RegSetValueEx(key, "Blob", 0, REG_BINARY, blob, sizeof blob);
  RegSetValueEx(key, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%HOME%"), 7);
  RegCloseKey(key);
  Save("registry_hive", "user.reg", ReadAll(folder + "/user.reg"));
}

void Profiles() {
  const std::string path = qelfuzz::WorkFolder() + "/seed.ini";
  WritePrivateProfileString("General", "Name", "Value with spaces", path.c_str());
  WritePrivateProfileString("General", "Number", "42", path.c_str());
  WritePrivateProfileString("Second Section", "Empty", "", path.c_str());
  WritePrivateProfileString("Second Section", "Quoted", "\"text\"", path.c_str());
  Save("ini_profile", "two_sections.ini", ReadAll(path));
}

void FileLists() {
  const std::string path = qelfuzz::WorkFolder() + "/list.ini";
  WritePrivateProfileString("Root", "0000", "<F><><readme.txt><README.TXT></etc/hostname>", path.c_str());
  WritePrivateProfileString("Root", "0001", "<D><Sub><Folder><FOLDER><>", path.c_str());
  WritePrivateProfileString("Sub", "0000", "<f><><inner.dat><><>", path.c_str());
  WritePrivateProfileString("Sub", "0001", "<D><Root><loop><><>", path.c_str());
  Save("file_list", "folder_and_cycle.ini", ReadAll(path));
}

void QueueFiles() {
  QueuedJob plain;
  plain.number = 7;
  std::strcpy(plain.user, "alice");
  std::strcpy(plain.address, "10.0.0.1");
  plain.date = 1700000000;
  plain.copies = 3;
  plain.speed = 255;
  plain.discType = DiscCdDa;
  std::strcpy(plain.name, "Album");
  plain.size = 123456789;
  QueuedJob texts = plain;
  texts.number = 8;
  texts.priority = 0;
  texts.mediumKind = 1;
  texts.discType = DiscCdRom;
  texts.unit = 3;
  texts.flag2 = -1;
  std::strcpy(texts.user, "R&D <b>");
  std::strcpy(texts.name, "Caf\xC3\xA9 \"quoted\" 'a'\ttab\r\nline & <markup>");
  Save("jobs_xml", "two_jobs.xml", Bytes(QueueFileBytes({&plain, &texts})));
  Save("jobs_xml", "empty_queue.xml", Bytes(QueueFileBytes({})));
}

void ServerConfiguration() {
  const std::string folder = qelfuzz::WorkFolder() + "/server";
  std::filesystem::create_directories(folder);
  setenv("QEL_REGISTRY_DIR", folder.c_str(), 1);
  {
    CAccessConfig config(folder.c_str());
    config.AddUser("alice", "secret1", AccessUser);
    config.AddUser("Bob_2", "secret2", AccessSuperUser);
    config.AddHost("10.0.0.1", AccessUser, FALSE);
    config.AddHost("192.168.", AccessOperator, FALSE);
    config.AddHost("all", AccessSuperUser, FALSE);
    config.AddHost("10.9.", AccessNone, TRUE);
    config.AddHistory(7, 3, 3, 0, 0, 1700000000);
    config.AddHistory(8, 2, 1, 1, -600, 1700000100);
  }
  // The input: the history file, then the lists, separated by zero bytes.
  std::vector<BYTE> input = ReadAll(folder + "/qelns_jobshistory.txt");
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) std::abort();
  for (const char* list :
       {"allowHosts", "allowSHosts", "allowOHosts", "denyHosts", "allowUsers", "allowSUsers", "allowOUsers"}) {
    char text[10000] = {};
    DWORD size = sizeof text - 1;
    RegQueryValueEx(key, list, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    input.push_back(0);
    input.insert(input.end(), text, text + std::strlen(text));
  }
  RegCloseKey(key);
  Save("server_config", "users_hosts_history", input);
}

// Requests as browsers and curl send them to the web server; the first
// byte chooses the size of the pieces a multipart body is fed in.
void WebRequests() {
  auto save = [](const char* name, const std::string& request) {
    std::vector<BYTE> bytes{7};
    bytes.insert(bytes.end(), request.begin(), request.end());
    Save("web_request", name, bytes);
  };
  save("get",
       "GET /Protect/Jobs.XML?x=1 HTTP/1.1\r\nHost: server:80\r\nConnection: keep-alive\r\n"
       "Cookie: AccessTime=\"0123456789abcdef0123456789abcdef\"\r\n\r\n");
  std::string form =
      "AccessMode=UserAuth&Username=System&Password=p%26w&OperatorPage=/protect/operator.htm"
      "&ErrorPage=%2F%2Fevil&URL=/x%0D%0ALocation:%20y";
  save("login", "POST /login HTTP/1.1\r\nHost: server\r\nOrigin: http://server\r\nContent-Length: " +
                    std::to_string(form.size()) + "\r\n\r\n" + form);
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"WEBCopies\"\r\n\r\n2\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"t.iso\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--Xy\r\n--XyZ-\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\n1\r\n--XyZ--\r\n";
  save("upload",
       "POST /protect/SendJob HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
       "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
}

void ResourceScripts(const std::string& sourceDir) {
  for (const char* module : {"qel", "rkw"}) {
    Save("resource_script", std::string(module) + "1033.rc", ReadAll(sourceDir + "/resources/" + module + "/1033.rc"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qel_fuzz_seeds <corpus folder> <source folder>\n");
    return 2;
  }
  g_out = argv[1];
  DiscArchives();
  NativeImages();
  CdTextPacks();
  RegistryHives();
  Profiles();
  FileLists();
  QueueFiles();
  ServerConfiguration();
  WebRequests();
  ResourceScripts(argv[2]);
  return 0;
}
