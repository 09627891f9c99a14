/*
 * Wraps another file system and passes its operations on, adding faults, waits and hooks on the
 * way. Rules are set per path; opening a file for writing or read-back copies its rule into a
 * wrapper around the real file, so such a rule must be set before the open. Steps such as rename
 * or remove look up their fault at each call through enter(), before the base is called. A view
 * made by beneath() has its own base but reaches rules, counters, gate and hooks through o(), so a
 * fault set on either the owner or a view holds for both.
 */
#include "testing/fault_fs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace kivo::testing {

namespace fs = std::filesystem;
using platform::SequentialFile;
using platform::UnbufferedFile;
using platform::WritableFile;

// The count rises before the wait and falls after it, both under the mutex, so blocked() sees a
// thread from the moment it waits. Once the gate is open, later callers pass straight through.
void Gate::wait() {
  std::unique_lock lk(mu);
  ++waiting;
  cv.wait(lk, [&] { return open; });
  --waiting;
}

void Gate::release() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // of `open` and its sleep.
    std::lock_guard lk(mu);
    open = true;
  }
  cv.notify_all();
}

namespace {

using Hook = std::function<void(const fs::path&, std::uint64_t)>;

// What a faulty file holds beside the real one: its rule, the gate and the hook of its kind.
struct Faults {
  FaultFs::Rule rule;
  std::shared_ptr<Gate> gate;
  fs::path path;
  // A copy taken when the file is opened: a hook set on the FaultFs later does not reach this
  // file.
  Hook after;
};

// Counts the bytes appended through this object, so a rule's offsets are measured from its first
// append. The default UINT64_MAX cannot be exceeded by the comparisons in append(), which leaves
// those faults off.
class FaultyWritable final : public WritableFile {
 public:
  FaultyWritable(std::unique_ptr<WritableFile> f, Faults x) : f_(std::move(f)), x_(std::move(x)) {}
  Status append(const std::byte* data, std::size_t len) override {
    // Waits before writing a single byte of this append, even those below block_at. With block_at
    // 100 and 80 bytes written, an append of 20 passes and one of 21 waits.
    if (written_ + len > x_.rule.block_at) x_.gate->wait();
    if (written_ + len > x_.rule.fail_at) {
      // Writes the part that still fits, as a disk that fills up does: with fail_at 100, 80 bytes
      // written and len 50, head is 20 and the error follows. The next non-empty append then has
      // head 0 and fails without writing.
      std::size_t head =
          static_cast<std::size_t>(x_.rule.fail_at - std::min(x_.rule.fail_at, written_));
      if (head > 0) {
        if (auto s = f_->append(data, head); !s) return s;
        written_ += head;
      }
      return fail(Error::system(x_.rule.fail_errno));
    }
    written_ += len;
    auto s = f_->append(data, len);
    if (s && x_.after) x_.after(x_.path, written_);
    return s;
  }
  Status sync() override {
    // The wait comes before the real flush, so a blocked sync() has flushed nothing yet.
    if (x_.rule.block_sync) x_.gate->wait();
    return f_->sync();
  }

 private:
  std::unique_ptr<WritableFile> f_;
  Faults x_;
  std::uint64_t written_ = 0;
};

// Passes reads through unchanged and reports the running total. The hook also runs for a
// successful read of 0 bytes, with the same total as before.
class WatchedSequential final : public SequentialFile {
 public:
  WatchedSequential(std::unique_ptr<SequentialFile> f, fs::path p, Hook after)
      : f_(std::move(f)), path_(std::move(p)), after_(std::move(after)) {}
  Result<std::size_t> read(std::byte* buf, std::size_t len) override {
    auto n = f_->read(buf, len);
    if (n) read_ += *n;
    if (n && after_) after_(path_, read_);
    return n;
  }
  Result<platform::FileState> state() const override { return f_->state(); }

 private:
  std::unique_ptr<SequentialFile> f_;
  fs::path path_;
  Hook after_;
  std::uint64_t read_ = 0;
};

// Faults change what the reader gets in its buffer; the file itself keeps its bytes.
class FaultyUnbuffered final : public UnbufferedFile {
 public:
  FaultyUnbuffered(std::unique_ptr<UnbufferedFile> f, Faults x)
      : f_(std::move(f)), x_(std::move(x)) {}
  std::uint64_t size() const override { return f_->size(); }
  bool cache_bypassed() const override { return f_->cache_bypassed(); }
  Result<platform::FileState> state() const override { return f_->state(); }
  Result<std::size_t> read(std::byte* buf, std::size_t len) override {
    if (x_.rule.block_read) x_.gate->wait();
    auto n = f_->read(buf, len);
    // The flip applies when flip_at lies in the block just read. With pos_ 4096, 4096 bytes read
    // and flip_at 5000, the lowest bit of buf[904] is inverted.
    if (n && x_.rule.flip_at >= pos_ && x_.rule.flip_at < pos_ + *n)
      buf[x_.rule.flip_at - pos_] ^= std::byte{1};
    // Moved after the flip, which needs the position where the block began.
    if (n) pos_ += *n;
    if (n && x_.after) x_.after(x_.path, pos_);
    return n;
  }

 private:
  std::unique_ptr<UnbufferedFile> f_;
  Faults x_;
  std::uint64_t pos_ = 0;
};

}  // namespace

FaultFs::FaultFs(std::shared_ptr<platform::FileSystem> base) : base_(std::move(base)) {}
FaultFs::FaultFs(std::shared_ptr<FaultFs> owner, std::shared_ptr<platform::FileSystem> base)
    : base_(std::move(base)), owner_(std::move(owner)) {}
FaultFs::~FaultFs() {
  // A view must not open the shared gate when it goes, as calls made through the owner or another
  // view may still have to stay blocked. Views hold the owner, so it goes after the last of them.
  if (!owner_) release();
}

void FaultFs::fail_write_at(const fs::path& p, std::uint64_t offset, int err) {
  std::lock_guard lk(o().mu_);
  // operator[] makes a default rule on first use, so several faults set for one path gather in one
  // rule.
  o().rules_[p].fail_at = offset;
  o().rules_[p].fail_errno = err;
}
void FaultFs::block_write_at(const fs::path& p, std::uint64_t offset) {
  std::lock_guard lk(o().mu_);
  o().rules_[p].block_at = offset;
}
void FaultFs::block_sync(const fs::path& p) {
  std::lock_guard lk(o().mu_);
  o().rules_[p].block_sync = true;
}
void FaultFs::flip_on_read_back(const fs::path& p, std::uint64_t offset) {
  std::lock_guard lk(o().mu_);
  o().rules_[p].flip_at = offset;
}
void FaultFs::block_read_back(const fs::path& p) {
  std::lock_guard lk(o().mu_);
  o().rules_[p].block_read = true;
}
void FaultFs::fail_call(Op op, const fs::path& p, int err, int from_call) {
  std::lock_guard lk(o().mu_);
  // The entry may already hold a count, which is kept: after two renames onto `p`, a from_call of
  // 3 strikes the very next one.
  auto& r = o().calls_[{op, p}];
  r.fail_from = from_call;
  r.fail_errno = err;
}
void FaultFs::hang_call(Op op, const fs::path& p, int from_call) {
  std::lock_guard lk(o().mu_);
  o().calls_[{op, p}].hang_from = from_call;
}
int FaultFs::calls(Op op, const fs::path& p) const {
  std::lock_guard lk(o().mu_);
  auto it = o().calls_.find({op, p});
  return it == o().calls_.end() ? 0 : it->second.calls;
}

// Works from a copy of the rule so that the hook and the wait run without mu_. Held there, it
// would stall other threads at their rule lookups and deadlock a hook that calls calls() or
// fail_call(). A rule changed by the hook takes effect from the next call.
Status FaultFs::enter(Op op, const fs::path& p) {
  CallRule r;
  {
    std::lock_guard lk(o().mu_);
    auto& rule = o().calls_[{op, p}];
    ++rule.calls;
    r = rule;
  }
  if (o().before_step) o().before_step(op, p);
  // With hang_from 2 the first call passes and the second waits. When a call is to hang and to
  // fail, it waits first and answers the error once released.
  if (r.hang_from > 0 && r.calls >= r.hang_from) o().gate_->wait();
  if (r.fail_from > 0 && r.calls >= r.fail_from) return fail(Error::system(r.fail_errno));
  return {};
}

void FaultFs::guard(std::vector<std::pair<std::uint64_t, std::uint64_t>> files) {
  std::lock_guard lk(o().mu_);
  o().guarded_ = std::move(files);
}

std::vector<std::string> FaultFs::touched() const {
  std::lock_guard lk(o().mu_);
  return o().touched_;
}

// Has to be asked before the step runs: after a removal or a rename over it, the path no longer
// leads to the old inode.
bool FaultFs::names_guarded(const fs::path& p) const {
  std::lock_guard lk(o().mu_);
  if (o().guarded_.empty()) return false;
  // lstat sees a link itself and stat what it leads to, so either one being guarded counts. A
  // lookup that fails, as on a path that does not exist yet, is no match.
  for (auto look : {::lstat, ::stat}) {
    struct stat st {};
    if (look(p.c_str(), &st) != 0) continue;
    const std::pair<std::uint64_t, std::uint64_t> id{st.st_dev, st.st_ino};
    if (std::find(o().guarded_.begin(), o().guarded_.end(), id) != o().guarded_.end()) return true;
  }
  return false;
}

// Takes mu_ itself, so it must be called without that lock held.
void FaultFs::noted(const char* step, const fs::path& p) {
  std::lock_guard lk(o().mu_);
  o().touched_.push_back(std::string(step) + " " + p.string());
}

void FaultFs::release() { o().gate_->release(); }
int FaultFs::blocked() const {
  // `waiting` is guarded by the gate's own mutex, not by mu_.
  std::lock_guard lk(o().gate_->mu);
  return o().gate_->waiting;
}

// Answers a copy, so the file wrapper can use it without mu_ and is untouched by later rule
// changes.
FaultFs::Rule FaultFs::rule_for(const fs::path& p) {
  std::lock_guard lk(o().mu_);
  auto it = o().rules_.find(p);
  return it == o().rules_.end() ? Rule{} : it->second;
}

Result<std::unique_ptr<WritableFile>> FaultFs::create_new(const fs::path& p) {
  const bool guarded = names_guarded(p);
  auto f = base_->create_new(p);
  if (!f) return f;
  if (guarded) noted("opened for writing", p);
  return std::make_unique<FaultyWritable>(std::move(*f),
                                          Faults{rule_for(p), o().gate_, p, o().after_write});
}

Result<std::unique_ptr<SequentialFile>> FaultFs::open_read(const fs::path& p) {
  auto f = base_->open_read(p);
  // Without a hook the real file is returned unwrapped, and a hook set afterwards sees none of its
  // reads.
  if (!f || !o().after_source_read) return f;
  return std::make_unique<WatchedSequential>(std::move(*f), p, o().after_source_read);
}

Result<platform::FileState> FaultFs::state_of(const fs::path& p) {
  auto st = base_->state_of(p);
  if (st && o().alter_state) o().alter_state(p, *st);
  return st;
}

void FaultFs::pretend_type(const fs::path& root, std::uint32_t fs_type) {
  std::lock_guard lk(o().mu_);
  // Stored in normal form because file_system_type() starts its search from a normalized path.
  o().types_[root.lexically_normal()] = fs_type;
}

Result<std::uint32_t> FaultFs::file_system_type(const fs::path& p) {
  {
    std::lock_guard lk(o().mu_);
    // Walks up from the path, so the nearest entry wins: with /m set to 1 and /m/card to 2,
    // /m/card/x answers 2.
    for (fs::path at = p.lexically_normal(); !at.empty(); at = at.parent_path()) {
      if (auto it = o().types_.find(at); it != o().types_.end()) return it->second;
      // The root folder is its own parent, so an absolute path would loop for ever without this; a
      // relative one ends at the empty path.
      if (at == at.parent_path()) break;
    }
  }
  return base_->file_system_type(p);
}

Status FaultFs::rename(const fs::path& from, const fs::path& to, bool replace) {
  if (auto s = enter(Op::kRename, to); !s) return s;
  const bool guarded = names_guarded(to);
  Status s = base_->rename(from, to, replace);
  if (s && guarded) noted("renamed over", to);
  return s;
}

Status FaultFs::create_folders(const fs::path& p) {
  if (auto s = enter(Op::kCreateFolders, p); !s) return s;
  return base_->create_folders(p);
}

Result<bool> FaultFs::make_folders_below(const fs::path& base, const platform::FolderIdentity& id,
                                         const fs::path& rel) {
  if (auto s = enter(Op::kMakeFolders, base / rel); !s) return fail(std::move(s.error()));
  return base_->make_folders_below(base, id, rel);
}

Status FaultFs::remove(const fs::path& p) {
  if (auto s = enter(Op::kRemove, p); !s) return s;
  const bool guarded = names_guarded(p);
  Status s = base_->remove(p);
  if (s && guarded) noted("removed", p);
  return s;
}

Result<bool> FaultFs::remove_second_name(const fs::path& name, const fs::path& other,
                                         bool by_bytes) {
  // Shares the kRemove counter with remove(), so a fault set for `name` strikes either kind of
  // removal.
  if (auto s = enter(Op::kRemove, name); !s) return fail(std::move(s.error()));
  const bool guarded = names_guarded(name);
  auto removed = base_->remove_second_name(name, other, by_bytes);
  if (removed && *removed && guarded) noted("removed", name);
  return removed;
}

Status FaultFs::sync_folder(const fs::path& dir) {
  if (auto s = enter(Op::kSyncFolder, dir); !s) return s;
  return base_->sync_folder(dir);
}

Status FaultFs::folder_in_place(const fs::path& dir) {
  // Counted together with sync_folder(): one call of each on `dir` makes two, and a fault from
  // call 2 on strikes whichever comes second.
  if (auto s = enter(Op::kSyncFolder, dir); !s) return s;
  return base_->folder_in_place(dir);
}

Status FaultFs::append_line(const fs::path& file, std::string_view line,
                            const std::function<bool(std::string_view)>& keep_cut_line) {
  if (auto s = enter(Op::kAppendLine, file); !s) return s;
  const bool guarded = names_guarded(file);
  Status s = base_->append_line(file, line, keep_cut_line);
  if (s && guarded) noted("appended to", file);
  return s;
}

Status FaultFs::write_atomic(const fs::path& file, std::string_view bytes,
                             const AtomicWriteOptions& options) {
  if (auto s = enter(Op::kWriteAtomic, file); !s) return s;
  const bool guarded = names_guarded(file);
  Status s = base_->write_atomic(file, bytes, options);
  if (s && guarded) noted("written over", file);
  return s;
}

// Does not go through enter(), so it is neither counted nor made to fail, but a change to a
// guarded file is still noted.
Status FaultFs::set_modified(const fs::path& p, const FileTime& t) {
  const bool guarded = names_guarded(p);
  Status s = base_->set_modified(p, t);
  if (s && guarded) noted("dated", p);
  return s;
}

Status FaultFs::may_change(const fs::path& p) { return base_->may_change(p); }

Result<std::optional<platform::LockFile>> FaultFs::take_lock(const fs::path& p,
                                                             std::optional<std::string_view> text) {
  const bool guarded = names_guarded(p);
  auto lock = base_->take_lock(p, text);
  if (lock && *lock && guarded) noted("locked", p);
  return lock;
}

std::shared_ptr<platform::FileSystem> FaultFs::beneath(std::vector<platform::HeldFolder> roots) {
  // A view of a view gets the first owner, which keeps o() a single step. shared_from_this()
  // throws std::bad_weak_ptr when no shared_ptr holds this object.
  std::shared_ptr<FaultFs> owner = owner_ ? owner_ : shared_from_this();
  return std::shared_ptr<FaultFs>(new FaultFs(std::move(owner), base_->beneath(std::move(roots))));
}

Result<std::unique_ptr<UnbufferedFile>> FaultFs::open_unbuffered(const fs::path& p) {
  // Runs before the open, so a change the hook makes to the file is in place when the base opens
  // it.
  if (o().on_read_back_open) o().on_read_back_open(p);
  auto f = base_->open_unbuffered(p);
  if (!f) return f;
  return std::make_unique<FaultyUnbuffered>(
      std::move(*f), Faults{rule_for(p), o().gate_, p, o().after_read_back_block});
}

}  // namespace kivo::testing
