// TFanOut: one kind of event, announced once and heard by any number of subscribers, each
// for as long as it holds its subscription. Runs every handler on the announcer's thread, in
// the order of subscription; a handler may subscribe or unsubscribe anyone meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

template <class TEvent>
class TFanOut {
 public:
  using THandler = std::function<void(const TEvent&)>;

 private:
  struct TEntry {
    std::size_t Id;
    std::shared_ptr<THandler> Handler;  // null once unsubscribed; shared, so that a handler
                                        // that unsubscribes itself finishes its run
  };
  struct TList {
    std::vector<TEntry> Entries;
    std::size_t NextId = 1;
    int Announcing = 0;  // nesting depth of Announce: entries go only when it is 0
    bool Gaps = false;   // unsubscribed entries wait to be taken out
  };

 public:
  // Ends the subscription when it goes; movable, never copied.
  class TSubscription {
   public:
    TSubscription() = default;
    TSubscription(TSubscription&& other) noexcept { *this = std::move(other); }
    TSubscription& operator=(TSubscription&& other) noexcept {
      if (this != &other) {
        Cancel();
        list_ = std::move(other.list_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    TSubscription(const TSubscription&) = delete;
    TSubscription& operator=(const TSubscription&) = delete;
    ~TSubscription() { Cancel(); }

    void Cancel() {
      const std::shared_ptr<TList> list = list_.lock();
      list_.reset();
      if (!list || id_ == 0) return;
      for (TEntry& entry : list->Entries) {
        if (entry.Id == id_) entry.Handler.reset();
      }
      id_ = 0;
      list->Gaps = true;
      if (list->Announcing == 0) Compact(*list);
    }

   private:
    friend class TFanOut;
    TSubscription(const std::shared_ptr<TList>& list, std::size_t id) : list_(list), id_(id) {}

    std::weak_ptr<TList> list_;
    std::size_t id_ = 0;
  };

  TFanOut() : list_(std::make_shared<TList>()) {}
  TFanOut(const TFanOut&) = delete;
  TFanOut& operator=(const TFanOut&) = delete;

  [[nodiscard]] TSubscription Subscribe(THandler handler) {
    const std::size_t id = list_->NextId++;
    list_->Entries.push_back({id, std::make_shared<THandler>(std::move(handler))});
    return TSubscription(list_, id);
  }

  // Hands event to every subscriber there is now; those that subscribe meanwhile hear the
  // next one. A handler's exception ends the announcement and goes on to the caller.
  void Announce(const TEvent& event) const {
    TList& list = *list_;
    const std::size_t count = list.Entries.size();
    ++list.Announcing;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        if (const std::shared_ptr<THandler> handler = list.Entries[i].Handler) (*handler)(event);
      }
    } catch (...) {
      Finish(list);
      throw;
    }
    Finish(list);
  }

  bool HasSubscribers() const {
    for (const TEntry& entry : list_->Entries) {
      if (entry.Handler) return true;
    }
    return false;
  }

 private:
  static void Finish(TList& list) {
    if (--list.Announcing == 0 && list.Gaps) Compact(list);
  }
  static void Compact(TList& list) {
    std::erase_if(list.Entries, [](const TEntry& entry) { return !entry.Handler; });
    list.Gaps = false;
  }

  std::shared_ptr<TList> list_;
};
