#pragma once
// The members of a JSON object: one vector kept sorted by key bytes. It iterates in
// the same order as a std::map keyed by std::string (ascending byte order), finds
// keys by binary search, and costs one allocation per object instead of one per
// member. The interface is the part of std::map that nlohmann::basic_json uses.
// Unlike std::map, adding or removing a member moves the others (as in a vector):
// keep no reference to a member across a change of its object. Inserting keys in
// random order one by one costs a shift each; build large objects with
// assign_members.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model/json_value_fwd.hpp"

namespace quinlet::model {

template <class Key, class T, class IgnoredCompare, class IgnoredAllocator>
class JsonObjectMap {
public:
    using key_type = Key;
    using mapped_type = T;
    // Keys are not const so that members can move inside the vector; code outside
    // this class never changes a key in place.
    using value_type = std::pair<Key, T>;
    using key_compare = std::less<>;
    using Container = std::vector<value_type>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using reverse_iterator = typename Container::reverse_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    using allocator_type = typename Container::allocator_type;

    JsonObjectMap() = default;
    explicit JsonObjectMap(const allocator_type&) {}
    // Like std::map's: the first of equal keys is kept.
    template <class It>
    JsonObjectMap(It first, It last, const allocator_type& = allocator_type()) {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> init, const allocator_type& = allocator_type()) {
        insert(init.begin(), init.end());
    }

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_iterator cbegin() const noexcept { return items_.cbegin(); }
    const_iterator cend() const noexcept { return items_.cend(); }
    reverse_iterator rbegin() noexcept { return items_.rbegin(); }
    reverse_iterator rend() noexcept { return items_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return items_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return items_.rend(); }

    bool empty() const noexcept { return items_.empty(); }
    size_type size() const noexcept { return items_.size(); }
    size_type max_size() const noexcept { return items_.max_size(); }
    void clear() noexcept { items_.clear(); }

    template <class K>
    iterator lower_bound(const K& key) {
        return std::partition_point(items_.begin(), items_.end(), [&](const value_type& m) { return m.first < key; });
    }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return std::partition_point(items_.begin(), items_.end(), [&](const value_type& m) { return m.first < key; });
    }
    template <class K>
    iterator find(const K& key) {
        auto it = lower_bound(key);
        return it != items_.end() && it->first == key ? it : items_.end();
    }
    template <class K>
    const_iterator find(const K& key) const {
        auto it = lower_bound(key);
        return it != items_.end() && it->first == key ? it : items_.end();
    }
    template <class K>
    size_type count(const K& key) const {
        return find(key) != end() ? 1 : 0;
    }
    template <class K>
    bool contains(const K& key) const {
        return find(key) != end();
    }

    template <class K>
    T& at(const K& key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }
    template <class K>
    const T& at(const K& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }

    // Inserts when the key is new; an existing member is left as it is.
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        // Keys that come in order (written by this program) go to the end directly.
        if (items_.empty() || items_.back().first < key) {
            items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
            return {std::prev(items_.end()), true};
        }
        auto it = lower_bound(key);
        if (it != items_.end() && it->first == key) return {it, false};
        it = items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        return {it, true};
    }
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
    template <class P>
    std::pair<iterator, bool> emplace(P&& pair) {
        return try_emplace(std::forward<P>(pair).first, std::forward<P>(pair).second);
    }
    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        auto result = try_emplace(std::forward<K>(key), std::forward<V>(value));
        if (!result.second) result.first->second = std::forward<V>(value);
        return result;
    }
    std::pair<iterator, bool> insert(const value_type& member) { return try_emplace(member.first, member.second); }
    std::pair<iterator, bool> insert(value_type&& member) {
        return try_emplace(std::move(member.first), std::move(member.second));
    }
    template <class P>
    std::pair<iterator, bool> insert(const P& member) {
        return try_emplace(member.first, member.second);
    }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) try_emplace(first->first, first->second);
    }

    template <class K>
    T& operator[](K&& key) {
        return try_emplace(std::forward<K>(key)).first->second;
    }

    iterator erase(const_iterator pos) { return items_.erase(pos); }
    iterator erase(iterator pos) { return items_.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
    template <class K>
    requires(!std::is_convertible_v<K, const_iterator>) size_type erase(const K& key) {
        auto it = find(key);
        if (it == end()) return 0;
        items_.erase(it);
        return 1;
    }

    void swap(JsonObjectMap& other) noexcept { items_.swap(other.items_); }

    // For readers that build a whole object at once: takes members in any order and
    // keeps, of equal keys, the one given last (as a reader that assigns each member).
    void assign_members(Container&& members) {
        items_ = std::move(members);
        if (std::is_sorted(items_.begin(), items_.end(), key_less)) {
            if (std::adjacent_find(items_.begin(), items_.end(), key_equal) == items_.end()) return;
        } else if (items_.size() <= 16) {
            insertion_sort();
        } else {
            std::stable_sort(items_.begin(), items_.end(), key_less);
        }
        // Of each run of equal keys (in the order given), the last one stays.
        auto out = items_.begin();
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            auto next = std::next(it);
            if (next != items_.end() && next->first == it->first) continue;
            if (out != it) *out = std::move(*it);
            ++out;
        }
        items_.erase(out, items_.end());
    }

    friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b) { return a.items_ == b.items_; }
    friend bool operator<(const JsonObjectMap& a, const JsonObjectMap& b) { return a.items_ < b.items_; }
    friend auto operator<=>(const JsonObjectMap& a, const JsonObjectMap& b) { return a.items_ <=> b.items_; }

private:
    static bool key_less(const value_type& a, const value_type& b) { return a.first < b.first; }
    static bool key_equal(const value_type& a, const value_type& b) { return a.first == b.first; }
    // Stable, and without the buffer std::stable_sort allocates.
    void insertion_sort() {
        for (auto it = std::next(items_.begin()); it != items_.end(); ++it) {
            if (!(it->first < std::prev(it)->first)) continue;
            value_type moving = std::move(*it);
            auto hole = it;
            do {
                *hole = std::move(*std::prev(hole));
                --hole;
            } while (hole != items_.begin() && moving.first < std::prev(hole)->first);
            *hole = std::move(moving);
        }
    }

    Container items_;
};

}  // namespace quinlet::model
