// Who gives way when the places of a bound run out, shared fairly among sites and their peers.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace tovak::net {

// How many places each peer (PeerOf) holds of a bound, grouped by site (SiteOf), and whose place a
// newcomer takes when none is free. The places are shared among sites first, and within a site
// among its peers: one site that owns many networks, each a peer of its own, weighs as one.
//
// A newcomer whose site holds fewer places than another takes from the site that holds the most,
// and there from its peer that holds the most; a newcomer whose site holds the most takes from the
// peer of its own site that holds the most, if that one holds more than its own peer. Of those that
// hold as many, the one that gave way longest ago gives way, and one that came since counts as
// having just given: so ties take turns whatever the names, and one that gave is not chosen again
// before each of its equals has given, or come, since.
class Shares {
 public:
  void Add(const std::string& peer);
  // Each Remove follows an Add of the same peer.
  void Remove(const std::string& peer);
  size_t Of(const std::string& peer) const;
  // How many places the site of `peer` holds, by all its peers.
  size_t OfSite(const std::string& peer) const;

  struct Giver {
    std::string peer;
    // Whether its place is needed: the newcomer's side holds none, or two fewer than the giver's,
    // so that taking it leaves the two more even and not merely swapped; and the giver is of
    // another site, or no other site holds any.
    bool needed = false;
    // Whether it is of the newcomer's own site, which holds as many places as any other while other
    // sites hold some: that newcomer may take only what its site can spare, as one whose own peer
    // holds the most takes only what that peer can.
    bool same_site = false;

    friend bool operator==(const Giver&, const Giver&) = default;
  };
  // Whose place a newcomer of `peer` takes; none when no one holds more than it: the newcomer then
  // takes only what its own peer may give up.
  std::optional<Giver> Giving(const std::string& peer) const;
  // `peer` gave a place up for a newcomer: it waits for its next turn among its equals.
  void Gave(const std::string& peer);

 private:
  struct Share {
    size_t held = 0;
    uint64_t turn = 0;  // Of its last giving way, or of its coming.
  };
  // Holders by name, and in the order they give way: the one that holds the most first, and of
  // those that hold as many, the one that gave way longest ago. A newcomer looks only at the first
  // of them, however many there are.
  template <typename Value>
  class Holders {
   public:
    using Map = std::unordered_map<std::string, Value>;

    // The holder named so, made if new with the turn that `fresh` gives; then `change` is applied
    // to its share, keeping the order.
    template <typename Fresh, typename Edit>
    Value& Change(const std::string& name, Fresh fresh, Edit change);
    // The same, for one that is there; it goes once it holds nothing.
    template <typename Edit>
    void Change(typename Map::iterator holder, Edit change);
    typename Map::iterator find(const std::string& name) { return all_.find(name); }
    typename Map::const_iterator find(const std::string& name) const { return all_.find(name); }
    typename Map::const_iterator end() const { return all_.end(); }
    typename Map::iterator end() { return all_.end(); }
    size_t size() const { return all_.size(); }
    // Of those that hold more than `above`, but `besides` if there is one, the one that gives way.
    // Any name is a holder's, the empty one too: nobody is passed over for it.
    const typename Map::value_type* First(size_t above, const std::string* besides) const;

   private:
    struct Place {
      size_t held;
      uint64_t turn;
      const std::string* name;
      friend bool operator<(const Place& a, const Place& b) {
        if (a.held != b.held) return a.held > b.held;
        if (a.turn != b.turn) return a.turn < b.turn;
        return *a.name < *b.name;
      }
    };
    static Place placeOf(const typename Map::value_type& holder) {
      return {holder.second.held, holder.second.turn, &holder.first};
    }

    Map all_;
    std::set<Place> order_;
  };
  struct Site : Share {
    Holders<Share> peers;
  };

  Holders<Site> sites_;
  std::unordered_map<std::string, std::string> site_of_;  // Of each peer here.
  uint64_t turn_ = 0;
};

}  // namespace tovak::net
