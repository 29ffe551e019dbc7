// A program that only carries an icon (dorv_icon_noalpha.rc) for the program icon tests.
int main()
{
    return 0;
}
