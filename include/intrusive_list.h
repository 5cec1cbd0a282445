// Circular doubly linked lists with a static head; records embed a LIST_ENTRY and walks start
// at the head's forward link.
#pragma once

#include "uefi/uefi_base.h"

struct LIST_ENTRY {
  LIST_ENTRY* ForwardLink;
  LIST_ENTRY* BackLink;
};

inline void InitializeListHead(LIST_ENTRY* head) {
  head->ForwardLink = head;
  head->BackLink = head;
}

// A head that was never initialised (all zero, as at load) counts as empty.
inline bool IsListEmpty(const LIST_ENTRY* head) {
  return head->ForwardLink == nullptr || head->ForwardLink == head;
}

inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  if (head->ForwardLink == nullptr) InitializeListHead(head);
  entry->ForwardLink = head;
  entry->BackLink = head->BackLink;
  head->BackLink->ForwardLink = entry;
  head->BackLink = entry;
}

inline void RemoveEntryList(LIST_ENTRY* entry) {
  entry->BackLink->ForwardLink = entry->ForwardLink;
  entry->ForwardLink->BackLink = entry->BackLink;
  entry->ForwardLink = nullptr;
  entry->BackLink = nullptr;
}

inline LIST_ENTRY* FirstListEntry(LIST_ENTRY* head) {
  return IsListEmpty(head) ? nullptr : head->ForwardLink;
}

inline LIST_ENTRY* NextListEntry(LIST_ENTRY* head, LIST_ENTRY* entry) {
  return entry->ForwardLink == head ? nullptr : entry->ForwardLink;
}
