#include "base/net/shares.h"

#include "base/net/address.h"

namespace tovak::net {

void Shares::Add(const std::string& peer) {
  const auto [known, first] = site_of_.try_emplace(peer);
  if (first) known->second = SiteOf(peer);
  const auto [site, new_site] = sites_.try_emplace(known->second);
  if (new_site) site->second.turn = ++turn_;
  const auto [share, new_peer] = site->second.peers.try_emplace(peer);
  if (new_peer) share->second.turn = ++turn_;
  ++site->second.held;
  ++share->second.held;
}

void Shares::Remove(const std::string& peer) {
  const auto known = site_of_.find(peer);
  const auto site = sites_.find(known->second);
  const auto share = site->second.peers.find(peer);
  if (--share->second.held == 0) {
    site->second.peers.erase(share);
    site_of_.erase(known);
  }
  if (--site->second.held == 0) sites_.erase(site);
}

size_t Shares::Of(const std::string& peer) const {
  const auto known = site_of_.find(peer);
  if (known == site_of_.end()) return 0;
  return sites_.at(known->second).peers.at(peer).held;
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
  if (const auto* other = mostHolding(sites_, own_site_held, &site_name)) {
    return Giver{mostHolding(other->second.peers, 0, nullptr)->first,
                 needed(own_site_held, other->second.held)};
  }
  if (own_site == sites_.end()) return std::nullopt;
  const size_t own = Of(peer);
  // A site that holds the most keeps no other site's newcomers waiting for its own.
  if (const auto* other = mostHolding(own_site->second.peers, own, &peer)) {
    const bool alone = sites_.size() == 1;
    return Giver{other->first, alone && needed(own, other->second.held), !alone};
  }
  return std::nullopt;
}

void Shares::Gave(const std::string& peer) {
  const auto known = site_of_.find(peer);
  if (known == site_of_.end()) return;
  Site& site = sites_.at(known->second);
  site.turn = site.peers.at(peer).turn = ++turn_;
}

template <typename Map>
const typename Map::value_type* Shares::mostHolding(const Map& holders, size_t above,
                                                    const std::string* besides) {
  const typename Map::value_type* most = nullptr;
  for (const auto& holder : holders) {
    const Share& share = holder.second;
    if (share.held <= above || (besides != nullptr && holder.first == *besides)) continue;
    if (most == nullptr || share.held > most->second.held ||
        (share.held == most->second.held && share.turn < most->second.turn)) {
      most = &holder;
    }
  }
  return most;
}

}  // namespace tovak::net
