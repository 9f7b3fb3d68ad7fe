// A library with a thread-local variable, loaded at run time by the leak check's test as Qt loads
// its plugins: glibc gives each thread that touches the variable a block of its own on the heap.
__thread void *tr_held;

void **tr_heldSlot(void)
{
    return &tr_held;
}
