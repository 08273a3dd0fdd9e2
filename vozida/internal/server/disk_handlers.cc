/*
 * Answers requests about disks, removable media, partitions and storage volumes. Handlers check
 * the shape of the input and pass the work to the executor, the partition manager or the storage
 * manager, wrapping the result in JSON. Bad input is refused with 400 before any of them is
 * called, while their own failures travel back through TRY. Most work runs under the request's
 * context; the two storage changes at the end run under the agent's lifetime instead.
 */
#include "base/os/path.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/server/server.h"

namespace tovak::vozida::server {
namespace {

struct MediaReadRequest {
  std::string path;
  static constexpr auto kFields = json::Fields(json::Field("path", &MediaReadRequest::path));
};

struct StageRequest {
  std::string bundle_path;
  static constexpr auto kFields =
      json::Fields(json::Field("bundle_path", &StageRequest::bundle_path));
};

struct DiskRequest {
  std::string disk;
  static constexpr auto kFields = json::Fields(json::Field("disk", &DiskRequest::disk));
};

// The name of an entry directly under /dev.
Result<std::string> requestedDisk(http::Request& request) {
  // A body that cannot be read or decoded has already become a 400 inside Decode, so only the name
  // itself is left to check.
  std::string disk = TRY(Decode<DiskRequest>(request)).disk;
  if (disk.empty()) return Refuse(400, "disk is required");
  // Callers append the name to "/dev/" or pass it on as a device, so a name that could lead
  // elsewhere has to stop here.
  if (!os::IsSafeName(disk)) return Refuse(400, "invalid disk name");
  return disk;
}

Reply listMediaFiles(executor::Executor& exec, http::Request& request, const std::string& id) {
  // The method is checked here because the route for media actions lists none: which one is right
  // depends on the action.
  if (request.method != "GET") return MethodNotAllowed();
  Log("[server] listing files on media {}", id);
  const auto files = TRY(exec.ListMediaFiles(request.ctx, id), "list media files");
  return json::Value{{"files", json::ToValue(files)}};
}

Reply readMediaFile(executor::Executor& exec, http::Request& request, const std::string& id) {
  if (request.method != "POST") return MethodNotAllowed();
  const std::string path = TRY(Decode<MediaReadRequest>(request)).path;
  if (path.empty()) return Refuse(400, "path is required");
  // Logged before the read, so that a failed attempt leaves a trace too.
  Log("[server] reading file {} from media {}", path, id);
  const std::string content = TRY(exec.ReadMediaFile(request.ctx, id, path), "read media file");
  return json::Value{{"content", content}};
}

}  // namespace

Reply Server::handleDisks(http::Request& request) {
  const auto disks = TRY(exec_.ListBlockDevices(request.ctx), "list disks");
  return json::Value{{"disks", json::ToValue(disks)}};
}

Reply Server::handleMedia(http::Request& request) {
  const auto media = TRY(exec_.ListMedia(request.ctx), "list media");
  return json::Value{{"media", json::ToValue(media)}};
}

Reply Server::handleMediaAction(http::Request& request) {
  // "/api/v1/media/usb1/read" gives the id "usb1" and the action "read". Without a second slash,
  // as in "/api/v1/media/usb1", there is nothing to cut and the answer is 400;
  // "/api/v1/media/usb1/" has an empty action and ends in the 404 below.
  const auto halves = text::Cut(text::TrimPrefix(request.path, "/api/v1/media/"), "/");
  if (!halves || halves->first.empty()) return Refuse(400, "expected /api/v1/media/{id}/{action}");
  const std::string id(halves->first), action(halves->second);
  if (action == "files") return listMediaFiles(exec_, request, id);
  if (action == "read") return readMediaFile(exec_, request, id);
  return Refuse(404, "unknown media action: " + action);
}

Reply Server::handlePartitionStatus(http::Request& request) {
  return json::ToValue(TRY(partitions_.GetStatus(request.ctx), "partition status"));
}

Reply Server::handlePartitionStage(http::Request& request) {
  const std::string path = TRY(Decode<StageRequest>(request)).bundle_path;
  if (path.empty()) return Refuse(400, "bundle_path is required");
  // The path is checked only for being present; whether it names a usable bundle is for
  // StageBundle to find out.
  TRY(partitions_.StageBundle(request.ctx, path), "stage bundle");
  return json::Value{{"status", "staged"}};
}

Reply Server::handlePartitionFlip(http::Request& request) {
  TRY(partitions_.FlipBootloader(request.ctx), "flip bootloader");
  return json::Value{{"status", "flipped"}};
}

Reply Server::handleStorageStatus(http::Request& request) {
  return json::ToValue(
      TRY(exec_.GetStorageStatus(request.ctx, storage::kVolumeGroup), "storage status"));
}

// These two rewrite partition tables and volume metadata, which no hang-up may interrupt.

Reply Server::handleStorageExpand(http::Request& request) {
  const std::string disk = TRY(requestedDisk(request));
  // Takes the bare name, such as "sdb", whereas AddDisk below takes the full path.
  TRY(storage_.ExpandExistingDisk(lifetime_, disk, storage::kDataPartition), "expand disk");
  return json::Value{{"status", "expanded"}, {"disk", disk}};
}

Reply Server::handleStorageAddDisk(http::Request& request) {
  const std::string disk = TRY(requestedDisk(request));
  // For "sdb" the manager gets "/dev/sdb", while the reply repeats "sdb" as the client sent it.
  TRY(storage_.AddDisk(lifetime_, "/dev/" + disk), "add disk");
  return json::Value{{"status", "added"}, {"disk", disk}};
}

}  // namespace tovak::vozida::server
