// Does nothing: its start and exit are the least any process costs here. It also stands in for
// a tool that answers at once, so a case's time is the harness's own.
int main(void) {
  return 0;
}
