// Stacks, queues, lists and priority queues: growth steps, the queue's
// compaction, sort and shuffle orders, priority ties, and every stored value
// freed exactly once (the address sanitiser checks the string cases).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Support/Support_DSList.h"
#include "Platform/MemoryManager.h"
#include "tests/DSFixture.h"
#include "tests/ValueHelpers.h"

namespace {

using Held = HeldValue;
// Texts come back in quotes and reals without them, so a stored "1" and the real 1 cannot be
// mistaken for each other. Reals lose precision here: 1.0000000001 shows as 1, which is why the
// sort tests also compare the real field itself.
std::string Show(const ScriptValue* v) { return ShowValue(v); }

std::vector<std::string> Items(CDS_List* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->Size(); ++i) out.push_back(Show(list->GetItem(i)));
    return out;
}

class DSLists : public DSFixture {};

TEST_F(DSLists, StackPopsInReverseAndClearsOnce) {
    CDS_Stack stack;
    for (const char* t : {"1", "2", "3"}) {
        // The holder lets go of its text at the end of each turn, so the later checks pass only if
        // Push keeps a hold of its own.
        Held v(Str(t));
        stack.Push(&v.v);
    }
    EXPECT_EQ(Show(stack.Top()), "\"3\"");
    std::vector<std::string> popped;
    // Four pops for three values: the last one asks an empty stack and must answer "none".
    for (int i = 0; i < 4; ++i) popped.push_back(Show(stack.Pop()));
    EXPECT_EQ(popped, (std::vector<std::string>{"\"3\"", "\"2\"", "\"1\"", "none"}));
    EXPECT_TRUE(stack.Empty());
    Held again(Str("again"));
    stack.Push(&again.v);  // over a popped value
    stack.Clear();
    EXPECT_EQ(stack.capacity, 0);
    // Clear gave the storage back, so growth starts again from nothing; twenty values do not fit
    // in 16 places and take 32.
    for (int i = 0; i < 20; ++i) stack.Push(&again.v);
    EXPECT_EQ(stack.capacity, 32);
    CDS_Stack copy;
    copy.Assign(&stack);
    EXPECT_EQ(copy.Size(), 20);
    EXPECT_EQ(copy.Top()->str, stack.Top()->str);  // texts shared
    EXPECT_TRUE(MemoryManager::IsShared(stack.Top()->str));
}

TEST_F(DSLists, QueueCompactsOncePastSixteenAndHalf) {
    CDS_Queue queue;
    for (int i = 1; i <= 40; ++i) {
        Held v(Str(std::to_string(i).c_str()));
        queue.Enqueue(&v.v);
    }
    for (int i = 1; i <= 17; ++i) EXPECT_EQ(Show(queue.Dequeue()), "\"" + std::to_string(i) + "\"");
    EXPECT_EQ(queue.head, 17);  // 17 is not above 40 / 2
    EXPECT_EQ(queue.tail, 40);
    // These three bring the head to exactly half the tail, 20 of 40, which still moves nothing.
    // The next dequeue makes it 21 and triggers the move: 40 - 21 leaves 19 live values.
    for (int i = 18; i <= 20; ++i) queue.Dequeue();
    EXPECT_EQ(queue.head, 20);
    EXPECT_EQ(Show(queue.Dequeue()), "\"21\"");  // handed out before the move
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.tail, 19);
    // The live values now fill places 0 to 18, so value i lies at i - 22. This reads the array
    // directly because the move itself is being checked, not just the order of dequeuing.
    for (int i = 22; i <= 40; ++i) EXPECT_EQ(Show(&queue.elements[i - 22]), "\"" + std::to_string(i) + "\"");
    EXPECT_EQ(Show(queue.Head()), "\"22\"");
    EXPECT_EQ(Show(queue.Tail()), "\"40\"");
    queue.Clear();  // the stale copies above the live ones are freed once each
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Dequeue(), nullptr);

    CDS_Queue full, copy;
    for (int i = 0; i < 16; ++i) {
        Held v(Str("x"));
        full.Enqueue(&v.v);
    }
    // The copy is made when the tail equals the capacity, the edge where an element count or
    // allocation off by one would show.
    EXPECT_EQ(full.capacity, 16);
    copy.Assign(&full);
    EXPECT_EQ(copy.Size(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Show(copy.Dequeue()), "\"x\"") << i;
}

TEST_F(DSLists, ListGrowthInsertAndSet) {
    CDS_List list;
    Held v(Real(1));
    for (int i = 0; i < 128; ++i) list.Add(&v.v);
    EXPECT_EQ(list.capacity, 128);
    // From 128 elements on, a full list grows by an eighth: 128 + 16 = 144 here, then 144 + 18 =
    // 162 for the 145th element.
    list.Add(&v.v);
    EXPECT_EQ(list.capacity, 144);
    while (list.Size() < 145) list.Add(&v.v);
    EXPECT_EQ(list.capacity, 162);

    CDS_List small;
    Held a(Str("a")), b(Str("b")), c(Str("c"));
    small.Add(&a.v);
    small.Insert(1, &b.v);   // at count: appends
    small.Insert(3, &c.v);   // beyond: nothing
    small.Insert(-1, &c.v);  // nothing
    small.Insert(0, &c.v);
    EXPECT_EQ(Items(&small), (std::vector<std::string>{"\"c\"", "\"a\"", "\"b\""}));
    small.Delete(1);
    small.Delete(5);
    small.Replace(5, &a.v);
    EXPECT_EQ(Items(&small), (std::vector<std::string>{"\"c\"", "\"b\""}));
    // Deleting index 1 took "a" out and moved "b" down from 2 to 1, so "a" is no longer found.
    EXPECT_EQ(small.FindIndex(&b.v), 1);
    EXPECT_EQ(small.FindIndex(&a.v), -1);

    CDS_List sparse;
    // Starts as -1 so that the 0 seen below must have been written by Set: a position that did not
    // exist before reports 0 as its old value, the same 0 that fills the gap at 0 to 4.
    ScriptValue old = Real(-1);
    sparse.Set(5, &a.v, &old);
    EXPECT_EQ(Items(&sparse), (std::vector<std::string>{"0", "0", "0", "0", "0", "\"a\""}));
    EXPECT_EQ(Show(&old), "0");
    sparse.Set(5, &b.v, &old);
    EXPECT_EQ(Show(&old), "\"a\"");
    // The replaced text was handed over to the caller, who has to free it.
    ScriptValue_Free(&old);
    sparse.Set(-1, &b.v);
    EXPECT_EQ(sparse.Size(), 6);
}

TEST_F(DSLists, SortOrders) {
    CDS_List list;
    Held values[] = {Held(Real(2)), Held(Str("b")), Held(Real(1)), Held(Str("a")), Held(Real(1.0000000001))};
    for (Held& h : values) list.Add(&h.v);
    // Reals sort before texts, whatever their values.
    list.Sort(true);
    EXPECT_EQ(Items(&list), (std::vector<std::string>{"1", "1", "2", "\"a\"", "\"b\""}));
    EXPECT_EQ(list.GetItem(0)->real, 1.0);  // the nearly equal reals keep their order
    EXPECT_EQ(list.GetItem(1)->real, 1.0000000001);
    list.Sort(false);
    EXPECT_EQ(Items(&list), (std::vector<std::string>{"\"b\"", "\"a\"", "2", "1", "1"}));
    EXPECT_EQ(list.GetItem(3)->real, 1.0000000001);  // equal ones reverse

    // This list was never sorted ascending first, so the reversal is seen against the order of
    // adding.
    CDS_List pair;
    Held first(Real(1)), second(Real(1.000000001));
    pair.Add(&first.v);
    pair.Add(&second.v);
    pair.Sort(false);
    EXPECT_EQ(pair.GetItem(0)->real, 1.000000001);
}

TEST_F(DSLists, ShuffleFollowsTheSeed) {
    CDS_List list;
    for (int i = 0; i < 10; ++i) {
        Held v(Real(i));
        list.Add(&v.v);
    }
    Random_SetSeed(0);
    list.Shuffle();
    // The exact order depends on how many numbers Shuffle draws and how it uses them; a change to
    // either breaks this even if the result is still a fair shuffle.
    EXPECT_EQ(Items(&list), (std::vector<std::string>{"3", "5", "6", "4", "9", "0", "7", "8", "2", "1"}));
    CDS_List empty;
    Random_SetSeed(0);
    empty.Shuffle();
    const uint32_t next = Random_Next();
    Random_SetSeed(0);
    EXPECT_EQ(next, Random_Next());  // drew nothing
}

TEST_F(DSLists, PriorityTies) {
    CDS_Priority queue;
    const double priorities[] = {5, 3, 3, 7};
    const char* names[] = {"p5", "first3", "second3", "p7"};
    for (int i = 0; i < 4; ++i) {
        Held v(Str(names[i])), p(Real(priorities[i]));
        queue.Add(&v.v, &p.v);
    }
    // Of equal priorities the one stored first wins.
    EXPECT_EQ(Show(queue.FindMin()), "\"first3\"");
    EXPECT_EQ(Show(queue.FindMax()), "\"p7\"");

    CDS_Priority moved;
    Held one(Str("one")), a(Str("A")), b(Str("B")), p1(Real(1)), p2(Real(2));
    moved.Add(&one.v, &p1.v);
    moved.Add(&a.v, &p2.v);
    moved.Add(&b.v, &p2.v);
    ScriptValue out = Real(0);
    EXPECT_TRUE(moved.DeleteMin(&out));
    EXPECT_EQ(Show(&out), "\"one\"");
    // Deleting "one" from place 0 moved the last element, "B", into the hole. "B" now stands
    // before "A" and wins their tie, although it was added later; filling the hole by shifting
    // would give "A".
    EXPECT_EQ(Show(moved.FindMin()), "\"B\"");
    EXPECT_EQ(moved.Size(), 2);
    EXPECT_TRUE(moved.DeleteMax(&out));
    EXPECT_EQ(Show(&out), "\"B\"");
    ScriptValue_Free(&out);

    Held nine(Real(9));
    moved.ChangePriority(&a.v, &nine.v);
    EXPECT_EQ(Show(moved.FindPriority(&a.v)), "9");
    EXPECT_EQ(moved.FindPriority(&b.v), nullptr);
    moved.DeleteValue(&b.v);  // absent: nothing
    EXPECT_EQ(moved.Size(), 1);
    moved.DeleteValue(&a.v);
    EXPECT_TRUE(moved.Empty());
    // An empty queue answers false, even with nowhere to put a value.
    EXPECT_FALSE(moved.DeleteMin(nullptr));

    CDS_Priority copy;
    copy.Assign(&queue);
    // "one" was never in this queue, so only the removal of "first3" changes it; the copy must
    // keep all four.
    queue.DeleteValue(&one.v);
    Held first3(Str("first3"));
    queue.DeleteValue(&first3.v);
    EXPECT_EQ(copy.Size(), 4);
    EXPECT_EQ(Show(copy.FindMin()), "\"first3\"");
}

TEST_F(DSLists, NativeQueueHelpers) {
    const int32_t q = DSQueue_Create();
    // An item without text is queued as its real, an item with text as a string.
    const DSQueueItem items[] = {{4, nullptr}, {0, "text"}};
    DSQueue_EnqueueValues(q, 2, items);
    EXPECT_EQ(DSQueue_Size(q), 2);
    ScriptValue out = Real(0);
    DSQueue_Dequeue(q, &out);
    EXPECT_EQ(Show(&out), "4");
    DSQueue_Dequeue(q, &out);
    EXPECT_EQ(Show(&out), "\"text\"");
    // The queue is empty by now: the result is set to 0 rather than left as "text".
    DSQueue_Dequeue(q, &out);
    EXPECT_EQ(Show(&out), "0");
    DSQueue_EnqueueValues(q, 1, items);
    DSQueue_Clear(q);
    EXPECT_EQ(DSQueue_Size(q), 0);

    // A negative identifier is ignored silently and leaves the result untouched, hence the 8. An
    // identifier past the existing queues also gives size 0 but raises the error.
    out = Real(8);
    DSQueue_Dequeue(-1, &out);
    EXPECT_EQ(DSQueue_Size(-1), 0);
    DSQueue_Clear(-1);
    EXPECT_EQ(Show(&out), "8");
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(DSQueue_Size(q + 1), 0);
    EXPECT_TRUE(Raised("Data structure with index does not exist."));
}

TEST_F(DSLists, ClearingAListDestroysTheListItOwns) {
    const int32_t owner = DSList_Create();
    const int32_t owned = DSList_Create();
    ScriptValue id = Real(owned);
    // The mark makes the number an owned list; it goes on before Add so that the stored value
    // carries it.
    DS_MarkNested(&id, KIND_FLAG_LIST);
    DSList_Get(owner)->Add(&id);
    DSList_Get(owner)->Clear();
    EXPECT_EQ(DSList_Get(owned), nullptr);
    EXPECT_NE(DSList_Get(owner), nullptr);
}

}  // namespace
