#include "base/net/shares.h"

#include "base/net/address.h"

namespace tovak::net {

template <typename Value>
template <typename Fresh, typename Edit>
Value& Shares::Holders<Value>::Change(const std::string& name, Fresh fresh, Edit change) {
  auto [holder, made] = all_.try_emplace(name);
  if (made) {
    holder->second.turn = fresh();
  } else {
    order_.erase(placeOf(*holder));
  }
  change(holder->second);
  order_.insert(placeOf(*holder));
  return holder->second;
}

template <typename Value>
template <typename Edit>
void Shares::Holders<Value>::Change(typename Map::iterator holder, Edit change) {
  order_.erase(placeOf(*holder));
  change(holder->second);
  if (holder->second.held == 0) {
    all_.erase(holder);
  } else {
    order_.insert(placeOf(*holder));
  }
}

template <typename Value>
const typename Shares::Holders<Value>::Map::value_type* Shares::Holders<Value>::First(
    size_t above, const std::string* besides) const {
  for (const Place& place : order_) {
    if (place.held <= above) return nullptr;
    if (besides != nullptr && *place.name == *besides) continue;
    return &*all_.find(*place.name);
  }
  return nullptr;
}

void Shares::Add(const std::string& peer) {
  const auto [known, first] = site_of_.try_emplace(peer);
  if (first) known->second = SiteOf(peer);
  const auto fresh = [this] { return ++turn_; };
  // The site's peer first, whose turn comes after its site's if both are new.
  const bool new_site = sites_.find(known->second) == sites_.end();
  const uint64_t site_turn = new_site ? fresh() : 0;
  sites_.Change(
      known->second, [&] { return site_turn; },
      [&](Site& site) {
        ++site.held;
        site.peers.Change(peer, fresh, [](Share& share) { ++share.held; });
      });
}

void Shares::Remove(const std::string& peer) {
  const auto known = site_of_.find(peer);
  const auto site = sites_.find(known->second);
  bool gone = false;
  sites_.Change(site, [&](Site& site) {
    --site.held;
    const auto share = site.peers.find(peer);
    gone = share->second.held == 1;
    site.peers.Change(share, [](Share& share) { --share.held; });
  });
  if (gone) site_of_.erase(known);
}

size_t Shares::Of(const std::string& peer) const {
  const auto known = site_of_.find(peer);
  if (known == site_of_.end()) return 0;
  const Site& site = sites_.find(known->second)->second;
  return site.peers.find(peer)->second.held;
}

size_t Shares::OfSite(const std::string& peer) const {
  const auto known = site_of_.find(peer);
  const auto site = sites_.find(known != site_of_.end() ? known->second : SiteOf(peer));
  return site != sites_.end() ? site->second.held : 0;
}

std::optional<Shares::Giver> Shares::Giving(const std::string& peer) const {
  const auto needed = [](size_t own, size_t theirs) { return own == 0 || theirs > own + 1; };
  const auto known = site_of_.find(peer);
  const std::string site_name = known != site_of_.end() ? known->second : SiteOf(peer);
  const auto own_site = sites_.find(site_name);
  const size_t own_site_held = own_site != sites_.end() ? own_site->second.held : 0;
  if (const auto* other = sites_.First(own_site_held, &site_name)) {
    return Giver{other->second.peers.First(0, nullptr)->first,
                 needed(own_site_held, other->second.held)};
  }
  if (own_site == sites_.end()) return std::nullopt;
  const size_t own = Of(peer);
  // A site that holds the most keeps no other site's newcomers waiting for its own.
  if (const auto* other = own_site->second.peers.First(own, &peer)) {
    const bool alone = sites_.size() == 1;
    return Giver{other->first, alone && needed(own, other->second.held), !alone};
  }
  return std::nullopt;
}

void Shares::Gave(const std::string& peer) {
  const auto known = site_of_.find(peer);
  if (known == site_of_.end()) return;
  const uint64_t turn = ++turn_;
  sites_.Change(
      known->second, [] { return uint64_t{0}; },
      [&](Site& site) {
        site.turn = turn;
        site.peers.Change(
            peer, [] { return uint64_t{0}; }, [&](Share& share) { share.turn = turn; });
      });
}

}  // namespace tovak::net
