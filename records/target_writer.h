// The one writer of a target file that several producers fill side by side: the stretches of a
// sorted run, the key ranges of a merge group. Each producer writes its records through a
// RecordWriter whose staging areas are this writer's blocks; a full block is handed back here with
// its place, and the thread that runs the producers (Run) writes it: at its offset into a run file,
// or, into a stream, in the producers' order, which is the records' order. So no two threads ever
// write the file at once (they would queue on the file's lock in the system), every write is a
// whole block, and the pool of blocks bounds the memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file.h"

class TargetWriter {
 public:
  // AtOffsets: each block goes to its own offset, in whatever order they come. InOrder: each block
  // goes to the file's position, producer after producer; a producer ahead of the one being written
  // fills blocks only while more than kKeptForCurrent are free, so the current one always finds one.
  enum class Order { AtOffsets, InOrder };
  static constexpr std::size_t kKeptForCurrent = 2;

  // file must outlive the writer; blocks of blockSize bytes, at least one per producer thread and,
  // InOrder, kKeptForCurrent more.
  TargetWriter(File& file, Order order, std::size_t blockSize, std::size_t blocks);
  TargetWriter(const TargetWriter&) = delete;
  TargetWriter& operator=(const TargetWriter&) = delete;

  // Blocks a pool of threads can keep busy: one being filled and one waiting per thread.
  static constexpr std::size_t BlocksFor(unsigned threads) noexcept { return 2 * std::size_t{threads}; }

  // Runs produce(p) for every producer p from 0 to producers - 1, on up to threads threads of the
  // pool, each taking the lowest producer not yet taken, while this thread writes the blocks they
  // hand in (making its tick and noticing an interrupt while it waits). With no thread to be had,
  // the producers run here, one after another, each block written as it is handed in. The first
  // error stops the rest; once all have stopped, a write error is raised, else the error of the
  // lowest producer that failed: the one a run of the producers in order meets first.
  void Run(std::size_t producers, unsigned threads, const std::function<void(std::size_t producer)>& produce);

  // A producer's side, from its RecordWriter. A free block to fill, waited for; once Run stops
  // after an error elsewhere, raises what makes the producer stop without a word of its own.
  char* Take(std::size_t producer);
  // The first size bytes of block, taken by Take, are producer's next ones, for offset (AtOffsets).
  void Hand(std::size_t producer, char* block, std::size_t size, std::int64_t offset);
  // A block taken and not filled goes back.
  void Give(char* block) noexcept;
  // Every block of producer is handed in.
  void End(std::size_t producer);
  std::size_t BlockSize() const noexcept { return blockSize_; }

 private:
  struct Block {
    std::size_t producer;
    char* data;
    std::size_t size;
    std::int64_t offset;
  };
  // What the producers' threads do: take the lowest producer left and run it, until none is left.
  void Produce(const std::function<void(std::size_t)>& produce) noexcept;
  // Writes blocks as they come until every producer has ended and its blocks are written, or until
  // a failure stops it.
  void Drain();
  // The index in pending_ of the next block to write, or -1. Under mutex_.
  std::ptrdiff_t NextBlock() const noexcept;
  void Write(const Block& block);
  // InOrder: moves the writing past every producer that has ended and has no block left to write.
  // Under mutex_.
  void MoveOn() noexcept;
  // Wakes the producers a block just freed may serve (all of them once the writing moved on to
  // another producer). Under mutex_.
  void Freed(bool movedOn) noexcept;
  void Stop() noexcept;

  File& file_;
  const Order order_;
  const std::size_t blockSize_;
  std::unique_ptr<char[]> storage_;

  std::mutex mutex_;
  // The writing thread waits on ready_ for a block to write; producers wait on freed_ for a block.
  std::condition_variable ready_;
  std::condition_variable freed_;
  // Guarded by mutex_.
  std::vector<char*> free_;
  std::vector<Block> pending_;  // handed in, not yet written, in the order they came
  std::size_t producers_ = 0;
  std::size_t nextProducer_ = 0;
  std::size_t ended_ = 0;
  std::size_t current_ = 0;  // InOrder: the producer being written; every one before it is written
  std::vector<bool> done_;   // InOrder: the producers that ended
  bool direct_ = false;      // no thread: Hand writes at once
  bool stopped_ = false;
  std::exception_ptr writeError_;
  std::size_t failedProducer_ = 0;
  std::exception_ptr producerError_;
};
