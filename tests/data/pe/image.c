/* The smallest program that carries the resources: it only returns. */
int entry(void) { return 0; }
